#include "loopback_service.h"

#include <future>
#include <stdexcept>
#include <string>

#include "base/glib_ptr.h"

namespace shell_test {

LoopbackService::LoopbackService(int port, Serve serve) : serve_(std::move(serve)) {
    GError* raw = nullptr;
    // As many threads as connections: a stalled one never keeps another waiting.
    pool_ = g_thread_pool_new(on_job, this, -1, FALSE, &raw);
    if (!pool_) {
        base::GErrorPtr error(raw);
        throw std::runtime_error(std::string("thread pool: ") + (error ? error->message : ""));
    }
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // The promise carries an empty string on success or the reason for failure; the constructor
    // waits on it below, so the lambda's reference to it stays valid.
    std::promise<std::string> started;
    auto ready = started.get_future();
    acceptor_ = std::thread([this, port, &started] {
        // With context_ as the thread default, the socket service attaches its accept source to
        // this context, not the process's default one.
        g_main_context_push_thread_default(context_);
        {
            auto service = base::adopt_gobject(g_socket_service_new());
            auto address = base::adopt_gobject(
                g_inet_socket_address_new_from_string("127.0.0.1", static_cast<guint>(port)));
            // Receives the address actually bound; for port 0 its port is the one the system
            // chose.
            GSocketAddress* effective = nullptr;
            GError* listen_raw = nullptr;
            if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                               G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &listen_raw)) {
                base::GErrorPtr error(listen_raw);
                started.set_value("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                  (error ? error->message : ""));
            } else {
                auto bound = base::adopt_gobject(effective);
                // Written before set_value, so port() read after the constructor returns sees the
                // bound port.
                port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
                g_signal_connect(service.get(), "incoming", G_CALLBACK(on_incoming), this);
                g_socket_service_start(service.get());
                started.set_value("");
                g_main_loop_run(loop_);
                // After the loop quits: no more accepting, the listening socket closed, and no
                // handler left that could reach this object.
                g_socket_service_stop(service.get());
                g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
                g_signal_handlers_disconnect_by_data(service.get(), this);
            }
        }
        // What the stopped service left on the context goes with it.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    });
    const std::string problem = ready.get();
    if (!problem.empty()) {
        // The acceptor has already ended here, since its loop never ran; the destructor will not
        // run for a throwing constructor, so everything is freed now.
        acceptor_.join();
        g_thread_pool_free(pool_, TRUE, TRUE);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        throw std::runtime_error(problem);
    }
}

LoopbackService::~LoopbackService() {
    // The loop may not be running yet: quitting from a source of its own is always heard.
    g_main_context_invoke(context_, +[](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return gboolean(G_SOURCE_REMOVE);
    }, loop_);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Jobs that start after this skip serve and only close; shutting both directions makes
        // blocked reads or writes in a running serve return.
        stopping_ = true;
        for (GSocketConnection* connection : live_)
            g_socket_shutdown(g_socket_connection_get_socket(connection), TRUE, TRUE, nullptr);
    }
    // Queued jobs still run (they see stopping_), and the call waits until all have ended.
    g_thread_pool_free(pool_, FALSE, TRUE);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

gboolean LoopbackService::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer p) {
    auto* self = static_cast<LoopbackService*>(p);
    {
        std::lock_guard lock(self->mutex_);
        // The extra reference keeps the connection alive after this handler returns; on_job
        // releases it. Returning TRUE marks the connection as handled.
        self->live_.insert(G_SOCKET_CONNECTION(g_object_ref(connection)));
    }
    g_thread_pool_push(self->pool_, connection, nullptr);
    return TRUE;
}

void LoopbackService::on_job(gpointer data, gpointer p) {
    auto* self = static_cast<LoopbackService*>(p);
    auto* connection = static_cast<GSocketConnection*>(data);
    bool stopping = false;
    {
        std::lock_guard lock(self->mutex_);
        stopping = self->stopping_;
    }
    if (!stopping) self->serve_(connection);
    // Closed even when serve was skipped.
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    std::lock_guard lock(self->mutex_);
    self->live_.erase(connection);
    g_object_unref(connection);
}

}  // namespace shell_test
