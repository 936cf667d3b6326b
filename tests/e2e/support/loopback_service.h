#pragma once
// Connections on a loopback address, each served on a thread of the service's own pool;
// what the test servers (plain and TLS) are built on. Connections are accepted on a thread
// and main context of the service's own, which alone ever touches the listener: GLib's
// GThreadedSocketService re-arms its accept source from a worker thread while another
// thread may be running the listener (a race in GLib 2.74 that crashed test processes
// under load), and a test may hold its own thread on a request.

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace shell_test {

class LoopbackService {
public:
    // Serves one connection on a pool thread; the service closes the connection afterwards.
    using Serve = std::function<void(GSocketConnection*)>;

    // Listens on 127.0.0.1:port, or a free port for 0. Throws when it cannot listen.
    LoopbackService(int port, Serve serve);
    // Stops listening, shuts the connections still served (a stalled one returns at once)
    // and waits for their threads.
    ~LoopbackService();
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    int port() const { return port_; }

private:
    static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);
    static void on_job(gpointer connection, gpointer self);

    Serve serve_;
    int port_ = 0;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GThreadPool* pool_ = nullptr;
    std::thread acceptor_;
    std::mutex mutex_;
    std::set<GSocketConnection*> live_;  // each holds a reference until its job ends
    bool stopping_ = false;
};

}  // namespace shell_test
