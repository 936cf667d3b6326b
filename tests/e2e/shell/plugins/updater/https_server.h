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
#include <vector>

#include "base/glib_ptr.h"
#include "loopback_service.h"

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
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return service_.port(); }
    std::string url(const std::string& path) const;
    void set(const std::string& path, Route route);
    std::vector<std::string> requests() const;  // paths, in the order asked

private:
    static base::GObjectPtr<GTlsCertificate> load_certificate(const std::string& cert_file, const std::string& key_file);
    void serve(GSocketConnection* connection);

    base::GObjectPtr<GTlsCertificate> certificate_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    shell_test::LoopbackService service_;  // last: it stops serving before the rest goes
};

}  // namespace plugin_test
