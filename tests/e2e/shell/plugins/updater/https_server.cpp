#include "https_server.h"

#include <future>
#include <stdexcept>
#include <thread>

namespace plugin_test {
namespace {

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 404: return "Not Found";
        default: return "Status";
    }
}

bool write_all(GOutputStream* out, const char* data, std::size_t size) {
    gsize written = 0;
    return g_output_stream_write_all(out, data, size, &written, nullptr, nullptr) && written == size;
}

}  // namespace

HttpsServer::HttpsServer(const std::string& cert_file, const std::string& key_file) {
    GError* error = nullptr;
    certificate_.reset(g_tls_certificate_new_from_files(cert_file.c_str(), key_file.c_str(), &error));
    base::GErrorPtr owned(error);
    if (!certificate_) throw std::runtime_error(std::string("certificate: ") + (error ? error->message : ""));

    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<std::string> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
        g_main_context_push_thread_default(context_);
        service_.reset(g_threaded_socket_service_new(8));
        base::GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        base::GObjectPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), 0));
        GSocketAddress* effective = nullptr;
        GError* listen_error = nullptr;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                           G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &listen_error)) {
            base::GErrorPtr owned_error(listen_error);
            started.set_value(std::string("listen: ") + (listen_error ? listen_error->message : ""));
        } else {
            port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
            g_object_unref(effective);
            g_signal_connect(service_.get(), "run", G_CALLBACK(on_run), this);
            g_socket_service_start(service_.get());
            started.set_value("");
            g_main_loop_run(loop_);
            g_socket_service_stop(service_.get());
            g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
        }
        g_main_context_pop_thread_default(context_);
    });
    const std::string problem = ready.get();
    if (!problem.empty()) {
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        throw std::runtime_error(problem);
    }
}

HttpsServer::~HttpsServer() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    service_.reset();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

std::vector<std::string> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

gboolean HttpsServer::on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    static_cast<HttpsServer*>(self)->serve(connection);
    return TRUE;
}

void HttpsServer::serve(GSocketConnection* connection) {
    GError* error = nullptr;
    base::GObjectPtr<GIOStream> tls(g_tls_server_connection_new(G_IO_STREAM(connection), certificate_.get(), &error));
    base::GErrorPtr owned(error);
    if (!tls) return;
    if (!g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), nullptr, nullptr)) return;

    GInputStream* in = g_io_stream_get_input_stream(tls.get());
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) return;
        request.append(buffer, std::size_t(n));
    }
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) return;
    const std::string path = request.substr(first_space + 1, second_space - first_space - 1);

    Route route{404, "not found", "text/plain", std::nullopt, std::chrono::milliseconds(0)};
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(path);
        if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    if (route.delay.count() > 0) std::this_thread::sleep_for(route.delay);

    GOutputStream* out = g_io_stream_get_output_stream(tls.get());
    const std::string head = "HTTP/1.0 " + std::to_string(route.status) + " " + reason(route.status) +
                             "\r\nContent-Type: " + route.content_type + "\r\nContent-Length: " +
                             std::to_string(route.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!write_all(out, head.data(), head.size())) return;
    const std::size_t send = route.hang_up_after ? std::min(*route.hang_up_after, route.body.size()) : route.body.size();
    // Several writes, so that the client sees the body arrive in chunks.
    constexpr std::size_t kChunk = 16384;
    for (std::size_t at = 0; at < send; at += kChunk) {
        if (!write_all(out, route.body.data() + at, std::min(kChunk, send - at))) return;
    }
    if (route.hang_up_after) {
        // Gone mid-transfer: the socket closes without a TLS close notice.
        g_socket_close(g_socket_connection_get_socket(connection), nullptr);
        return;
    }
    g_io_stream_close(tls.get(), nullptr, nullptr);
}

}  // namespace plugin_test
