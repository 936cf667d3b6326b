/*
 * Serves HTTPS on loopback for the updater tests. The loopback service hands each accepted
 * connection to serve. serve wraps the connection in TLS using the certificate loaded at
 * construction, reads the request head, logs the path, looks up a route and writes an HTTP/1.0
 * answer. The route table and the request log are shared between the test thread and the serving
 * code, and one mutex guards both. The route is copied out under the lock, so delays and writes
 * happen without holding it.
 */
#include "https_server.h"

#include <algorithm>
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

// Succeeds only when every byte was written; a short or failed write makes the caller stop
// answering.
bool write_all(GOutputStream* out, const char* data, std::size_t size) {
    gsize written = 0;
    return g_output_stream_write_all(out, data, size, &written, nullptr, nullptr) && written == size;
}

}  // namespace

// Members initialise in declaration order, so the certificate is loaded, or the constructor
// throws, before the service exists and can call serve.
HttpsServer::HttpsServer(const std::string& cert_file, const std::string& key_file)
    : certificate_(load_certificate(cert_file, key_file)),
      service_(0, [this](GSocketConnection* connection) { serve(connection); }) {}

base::GObjectPtr<GTlsCertificate> HttpsServer::load_certificate(const std::string& cert_file,
                                                               const std::string& key_file) {
    GError* raw = nullptr;
    base::GObjectPtr<GTlsCertificate> certificate(
        g_tls_certificate_new_from_files(cert_file.c_str(), key_file.c_str(), &raw));
    base::GErrorPtr error(raw);
    // The error can be absent even when loading fails; the message is then empty.
    if (!certificate) throw std::runtime_error(std::string("certificate: ") + (error ? error->message : ""));
    return certificate;
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + path;
}

void HttpsServer::set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

std::vector<std::string> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpsServer::serve(GSocketConnection* connection) {
    GError* error = nullptr;
    base::GObjectPtr<GIOStream> tls(g_tls_server_connection_new(G_IO_STREAM(connection), certificate_.get(), &error));
    base::GErrorPtr owned(error);
    if (!tls) return;
    // This is a blocking handshake with no cancellable; if it fails, the connection is simply
    // dropped with no answer.
    if (!g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), nullptr, nullptr)) return;

    GInputStream* in = g_io_stream_get_input_stream(tls.get());
    std::string request;
    char buffer[1024];
    // Reads until the blank line that ends the headers, or until 16384 bytes have arrived; any
    // request body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) return;
        request.append(buffer, std::size_t(n));
    }
    // The path is the text between the first two spaces. "GET /latest.json HTTP/1.1" gives
    // "/latest.json". A query string stays part of the path, so a route must match it exactly.
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) return;
    const std::string path = request.substr(first_space + 1, second_space - first_space - 1);

    // Unknown paths get a plain 404, and the path is still logged.
    Route route{404, "not found", "text/plain", std::nullopt, std::chrono::milliseconds(0)};
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(path);
        if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    // The sleep happens outside the lock, so set() and other connections carry on during a stalled
    // answer.
    if (route.delay.count() > 0) std::this_thread::sleep_for(route.delay);

    GOutputStream* out = g_io_stream_get_output_stream(tls.get());
    // Content-Length is always the full body size, even when hang_up_after cuts the body short, so
    // the client sees a truncated transfer.
    const std::string head = "HTTP/1.0 " + std::to_string(route.status) + " " + reason(route.status) +
                             "\r\nContent-Type: " + route.content_type + "\r\nContent-Length: " +
                             std::to_string(route.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!write_all(out, head.data(), head.size())) return;
    // For example, a 300000-byte body with hang_up_after 100000 sends 100000 bytes: six writes of
    // 16384 and one of 1696.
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
    // A normal end closes the TLS stream cleanly, which matches the "Connection: close" header.
    g_io_stream_close(tls.get(), nullptr, nullptr);
}

}  // namespace plugin_test
