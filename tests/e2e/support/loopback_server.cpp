/*
 * A small HTTP/1.0 server for tests that serves files from one directory, with query words that
 * change the answer. The callback handed to service_ passes each connection to serve(). serve()
 * reads the request line, discards the headers, maps the path to a file under root_, applies the
 * query words and writes one response. The connection is then left to close, or, with "stall",
 * held open. Query words: attachment=NAME adds a download header, no-content answers 204,
 * unauthorized answers 401, and stall sends half the body.
 */
#include "loopback_server.h"

#include <fstream>
#include <sstream>
#include <string>

#include "base/glib_ptr.h"

namespace shell_test {
namespace {

// Recognises only .html and .js; every other name, including "page.htm", is served as
// application/octet-stream.
std::string content_type(const std::string& name) {
    auto ends = [&](const char* ext) {
        const std::string e(ext);
        return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript";
    return "application/octet-stream";
}

// The percent-decoded value of `key` in a query ("" when absent).
std::string query_value(const std::string& query, const std::string& key) {
    std::istringstream pairs(query);
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
        // The rfind at 0 is a prefix test on "key=". The first matching pair wins, and a bare
        // "key" with no '=' does not match.
        if (pair.rfind(key + "=", 0) != 0) continue;
        base::GCharPtr value(g_uri_unescape_string(pair.c_str() + key.size() + 1, nullptr));
        // Percent-decoding turns "a%20b.txt" into "a b.txt"; an escape that cannot be decoded
        // gives "".
        return value ? value.get() : "";
    }
    return "";
}

// Whether `word` is one of the query's parts.
bool query_has(const std::string& query, const std::string& word) {
    // Wrapping both sides in '&' matches whole parts only. "no-content" matches "x=1&no-content"
    // but neither "no-contents" nor "no-content=1".
    return ("&" + query + "&").find("&" + word + "&") != std::string::npos;
}

}  // namespace

LoopbackServer::LoopbackServer(std::string root, int port)
    : root_(std::move(root)), service_(port, [this](GSocketConnection* connection) { serve(connection); }) {}

void LoopbackServer::serve(GSocketConnection* connection) const {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    auto data = base::adopt_gobject(g_data_input_stream_new(in));
    // Keeps the connection's own input stream open when the data stream is released, because the
    // stall branch still reads from it.
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(data.get()), FALSE);
    base::GCharPtr request_line(g_data_input_stream_read_line_utf8(data.get(), nullptr, nullptr, nullptr));
    // Skip the headers.
    for (;;) {
        base::GCharPtr line(g_data_input_stream_read_line_utf8(data.get(), nullptr, nullptr, nullptr));
        // A line read this way keeps a trailing '\r', so a lone "\r" also marks the blank line
        // that ends the headers; EOF ends it too.
        if (!line || line.get()[0] == '\0' || (line.get()[0] == '\r' && line.get()[1] == '\0')) break;
    }
    std::string path;
    if (request_line) {
        std::istringstream words(request_line.get());
        std::string method;
        // The method is read and ignored, so any method is served the same way.
        words >> method >> path;
    }
    std::string query;
    if (auto q = path.find('?'); q != std::string::npos) {
        query = path.substr(q + 1);
        path.resize(q);
    }
    std::string body;
    std::string status = "404 Not Found";
    std::string type = "text/plain";
    // Only plain file names: no directories, nothing outside the root.
    if (path.size() > 1 && path[0] == '/' && path.find('/', 1) == std::string::npos && path.find("..") == std::string::npos) {
        std::ifstream file(root_ + path, std::ios::binary);
        if (file) {
            std::ostringstream content;
            content << file.rdbuf();
            body = content.str();
            status = "200 OK";
            type = content_type(path);
        }
    }
    std::string extra;
    const std::string attachment = query_value(query, "attachment");
    // Added whatever the status, including for a 404.
    if (!attachment.empty()) extra += "Content-Disposition: attachment; filename=\"" + attachment + "\"\r\n";
    // An answer a browser does not show in place of the page that asked.
    if (query_has(query, "no-content")) {
        status = "204 No Content";
        body.clear();
    }
    // A page behind a login the server asks for.
    if (query_has(query, "unauthorized")) {
        status = "401 Unauthorized";
        extra += "WWW-Authenticate: Basic realm=\"test\"\r\n";
    }
    // Content-Length always states the full body, so a stalled answer promises more bytes than it
    // sends.
    const std::string head = "HTTP/1.0 " + status + "\r\nContent-Type: " + type +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
                             "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
    const bool stall = query_has(query, "stall");
    // A 1000-byte body sends 500 bytes when stalling.
    g_output_stream_write_all(out, body.data(), stall ? body.size() / 2 : body.size(), nullptr, nullptr, nullptr);
    if (stall) {
        GSocket* socket = g_socket_connection_get_socket(connection);
        // The connection is held by reading until the client closes it or the 20-second socket
        // timeout turns the read into an error.
        g_socket_set_timeout(socket, 20);
        char byte = 0;
        while (g_input_stream_read(in, &byte, 1, nullptr, nullptr) > 0) {
        }
    }
}

}  // namespace shell_test
