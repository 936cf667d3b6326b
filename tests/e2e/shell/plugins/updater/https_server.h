#pragma once
// A small HTTPS/1.0 server on 127.0.0.1 (a port of its own), for updater tests. Serves a
// table of routes that the test may change at any time; each route can also stall, or
// announce its whole length and then hang up part-way.

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/glib_ptr.h"

namespace plugin_test {

struct Route {
    Route() = default;
    Route(int status, std::string body, std::string content_type = "application/octet-stream",
          std::optional<std::size_t> hang_up_after = std::nullopt, std::chrono::milliseconds delay = {})
        : status(status), body(std::move(body)), content_type(std::move(content_type)),
          hang_up_after(hang_up_after), delay(delay) {}

    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    std::optional<std::size_t> hang_up_after;    // bytes of the body sent before closing
    std::chrono::milliseconds delay{0};           // before answering
};

class HttpsServer {
public:
    // Serves with the PEM certificate and key files. Throws when it cannot listen.
    HttpsServer(const std::string& cert_file, const std::string& key_file);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    void set(const std::string& path, Route route);
    std::vector<std::string> requests() const;  // paths, in the order asked

private:
    static gboolean on_run(GThreadedSocketService*, GSocketConnection*, GObject*, gpointer self);
    void serve(GSocketConnection* connection);

    base::GObjectPtr<GTlsCertificate> certificate_;
    // Connections are accepted on a main context and thread of the server's own, so that
    // a test may block its own thread on a request.
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    base::GObjectPtr<GSocketService> service_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
};

}  // namespace plugin_test
