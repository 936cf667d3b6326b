/*
 * Answers the two WebKit URI schemes. Content requests are looked up through the asset lookup and
 * served with a MIME type chosen by extension. Invocation requests pass, in order, an origin gate,
 * a header-size bound, a method check and argument decoding, then become a SchemeInvoke handed to
 * the sink with an InvokeResponder. Both handlers read one shared Schemes table passed as scheme
 * user data. Every reply goes through finish_request, which sets no-store caching and, for a
 * non-empty origin, CORS headers naming that origin; the responder delivers its single answer on
 * the main thread.
 */
#include "shell/gtk/bridge/uri_scheme.h"

#include "base/glib_ptr.h"
#include "shell/gtk/main_thread.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>

namespace shell::gtk {
namespace {

struct SoupHeadersUnref {
    void operator()(SoupMessageHeaders* h) const noexcept {
        if (h) soup_message_headers_unref(h);
    }
};
using SoupHeadersPtr = std::unique_ptr<SoupMessageHeaders, SoupHeadersUnref>;

// `cors_origin` is the origin that asked, toward which the answer may be read; empty
// (the program's own content, or a call without an origin) sends no CORS headers.
// The body's bytes go to the engine whole, as they are.
void finish_request(WebKitURISchemeRequest* request, int status, const char* content_type,
                    base::GBytesPtr body, const std::string& cors_origin) {
    // The declared length is taken from the GBytes itself, so it always matches what the stream
    // yields.
    const gsize size = g_bytes_get_size(body.get());
    // The stream holds its own reference to the bytes, so `body` may be released when this
    // function returns.
    auto stream = base::adopt_gobject(g_memory_input_stream_new_from_bytes(body.get()));
    auto response = base::adopt_gobject(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    // The response takes over this header set.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type);
    if (!cors_origin.empty()) {
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", cors_origin.c_str());
        // The allowed methods and headers cover the preflight of the page's POST with its X-Shell
        // headers; Max-Age 600 lets the engine reuse a passed preflight for 600 seconds.
        soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
        soup_message_headers_replace(headers, "Access-Control-Allow-Headers",
                                     "Content-Type, X-Shell-Document, X-Shell-Call, X-Shell-Taken");
        soup_message_headers_replace(headers, "Access-Control-Max-Age", "600");
        // The allowed origin echoes the caller, so the answer varies by Origin.
        soup_message_headers_replace(headers, "Vary", "Origin");
    }
    // Neither assets nor invocation answers may be served again from a cache.
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* content_type, std::string body,
                    const std::string& cors_origin) {
    // Text bodies are moved into a GBytes, so the overload above never copies them.
    finish_request(request, status, content_type, base::bytes_taking(std::move(body)), cors_origin);
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 0x7F out of tolower's undefined range.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Names are lowercased, so two headers differing only in case share one key and the later value
// wins; a null value becomes "".
std::map<std::string, std::string> collect_headers(SoupMessageHeaders* headers) {
    std::map<std::string, std::string> out;
    if (!headers) return out;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out[lower(name)] = value ? value : "";
    return out;
}

// The arguments of a call travel in the query of its address, never in the request body:
// the engine cannot hand the body of a Blob or a FormData holding one to this process
// (reading it crashes inside the engine), and no header tells such a body apart before
// it is read. So no body is ever read. Bytes arguments (Content-Type
// application/octet-stream) come as base64 text, anything else as JSON text.
enum class ArgsRead { Ok, TooLarge, Malformed };

// With no '?' the result is Ok and `out` is left as it was. The fragment after '#' is excluded.
// The raw bound is three times kMaxInvokeBody because percent-encoding turns one byte into at most
// three characters; a null result from unescaping counts as Malformed.
ArgsRead read_args(const char* uri, bool bytes, std::string& out) {
    const char* query = uri ? std::strchr(uri, '?') : nullptr;
    if (!query) return ArgsRead::Ok;
    ++query;
    const char* end = std::strchr(query, '#');
    const std::size_t length = end ? static_cast<std::size_t>(end - query) : std::strlen(query);
    if (length > kMaxInvokeBody * 3) return ArgsRead::TooLarge;
    base::GCharPtr text(g_uri_unescape_segment(query, query + length, nullptr));
    if (!text) return ArgsRead::Malformed;
    if (!bytes) {
        out = text.get();
    } else {
        std::string_view b64(text.get());
        // The alphabet and the length (a multiple of 4) are checked first, since decoding itself
        // reports no error; a 6-character input is refused here.
        if (b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
                std::string_view::npos ||
            b64.size() % 4 != 0)
            return ArgsRead::Malformed;
        gsize size = 0;
        base::GCharPtr raw(reinterpret_cast<char*>(g_base64_decode(text.get(), &size)));
        // A null decode result leaves `out` empty rather than failing.
        out.assign(raw ? raw.get() : "", raw ? size : 0);
    }
    // The bound is checked again after decoding, because the raw check allowed up to three times
    // as much text.
    return out.size() > kMaxInvokeBody ? ArgsRead::TooLarge : ArgsRead::Ok;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    g_snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// One instance backs both schemes; every member may be empty, and the handlers test content, gate
// and mailbox before calling them.
struct Schemes {
    ContentLookup content;
    OriginGate gate;
    InvokeSink sink;
    MailboxSink mailbox;
};

void serve_content(WebKitURISchemeRequest* request, gpointer data) {
    const auto& schemes = *static_cast<Schemes*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // An empty lookup is treated like a miss, and a null path is looked up as "".
    auto asset = schemes.content ? schemes.content(path ? path : "") : std::nullopt;
    if (!asset) {
        finish_request(request, 404, "text/plain", "not found", "");
        return;
    }
    // No CORS headers: the own content is for the program's own pages only.
    const std::string mime = mime_type_for(asset->key);
    // The MIME type comes from the asset's key, not from the requested path, so a fallback asset
    // gets its own type.
    finish_request(request, 200, mime.c_str(), base::bytes_taking(std::move(asset->bytes)), "");
}

// The command key named by the request's path ("" when it does not decode).
std::string command_of(WebKitURISchemeRequest* request) {
    // The leading slash is dropped and the rest percent-decoded: "/plugin%3Awindow%7Cminimize"
    // yields "plugin:window|minimize"; a failed decode yields "".
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string raw_path = path ? path : "";
    if (!raw_path.empty() && raw_path.front() == '/') raw_path.erase(0, 1);
    base::GCharPtr command(g_uri_unescape_string(raw_path.c_str(), nullptr));
    return command ? command.get() : "";
}

void receive_invoke(WebKitURISchemeRequest* request, gpointer data) {
    const auto& schemes = *static_cast<Schemes*>(data);
    SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
    // The engine sets the Origin header itself; page code cannot.
    const char* origin_header = soup_headers ? soup_message_headers_get_one(soup_headers, "Origin") : nullptr;
    // A request without Origin is judged as the origin "".
    const std::string origin = origin_header ? origin_header : "";

    // The origin first: a caller that no grant admits learns nothing more than its refusal.
    if (!schemes.gate || !schemes.gate(origin)) {
        // The refusal names the command but is sent with CORS toward the caller's origin, so the
        // page can read why it failed.
        const std::string refusal = "Command " + command_of(request) + " not allowed by ACL";
        finish_request(request, 400, "application/json", json_string(refusal), origin);
        return;
    }
    // Bounded before collect_headers copies anything, so oversized headers cost no allocation.
    if (!headers_within_bounds(soup_headers)) {
        finish_request(request, 431, "application/json", json_string("the request's headers are too large"), origin);
        return;
    }
    auto headers = collect_headers(soup_headers);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A missing method counts as GET and so ends in the 405 below.
    const std::string verb = method ? method : "GET";
    // Preflights are answered only after the gate, so only admitted origins get the CORS headers
    // that let their POST proceed.
    if (verb == "OPTIONS") {
        finish_request(request, 204, "text/plain", "", origin);
        return;
    }
    if (verb != "POST") {
        finish_request(request, 405, "application/json", json_string("invocations must be POST requests"), origin);
        return;
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // The mailbox prefix is matched on the raw, still-encoded path; without a view or a mailbox
    // sink the request falls through to ordinary command handling.
    if (const char* p = webkit_uri_scheme_request_get_path(request);
        p && std::string_view(p).starts_with("/__shell__/") && view && schemes.mailbox) {
        schemes.mailbox(request, p, view, origin, headers);
        return;
    }
    SchemeInvoke call;
    call.web_view = view;
    call.command = command_of(request);
    if (call.command.empty() || !view) {
        finish_request(request, 400, "application/json", json_string("invalid invocation"), origin);
        return;
    }
    call.origin = origin;
    // Local only when the Origin text equals kContentOrigin exactly.
    call.local = origin == kContentOrigin;
    if (auto ct = headers.find("content-type"); ct != headers.end()) call.content_type = ct->second;
    // A prefix match, so a type carrying parameters after "application/octet-stream" still counts
    // as bytes.
    const bool bytes = call.content_type.starts_with("application/octet-stream");
    switch (read_args(webkit_uri_scheme_request_get_uri(request), bytes, call.body)) {
        case ArgsRead::Ok: break;
        case ArgsRead::TooLarge:
            finish_request(request, 413, "application/json", json_string("invocation arguments too large"), origin);
            return;
        case ArgsRead::Malformed:
            finish_request(request, 400, "application/json",
                           json_string("invocation arguments are not well-formed"), origin);
            return;
    }
    call.headers = std::move(headers);
    // The responder keeps its own reference to the request, so the sink may answer later and from
    // any thread; if it drops the responder unanswered, the caller gets a 500.
    auto responder = std::make_shared<InvokeResponder>(request, origin);
    schemes.sink(std::move(call), std::move(responder));
}

}  // namespace

bool headers_within_bounds(SoupMessageHeaders* headers) {
    if (!headers) return true;
    std::size_t all = 0;
    std::size_t shell = 0;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        // Read no further than what would cross the bound.
        const std::size_t left = kMaxRequestHeaderBytes - all + 1;
        const std::size_t name_size = strnlen(name, left);
        // The value gets only what the name left over; with the bound at 32768 and `all` at 32000,
        // left is 769, so a 10-byte name lets at most 759 value bytes be read before `all` exceeds
        // the bound.
        const std::size_t size = name_size + (value ? strnlen(value, left - std::min(name_size, left)) : 0);
        all += size;
        if (all > kMaxRequestHeaderBytes) return false;
        // The prefix test ignores case; `shell` grows only for X-Shell-* headers because && stops
        // the sum for the rest.
        if (g_ascii_strncasecmp(name, "x-shell-", 8) == 0 && (shell += size) > kMaxShellHeaderBytes) return false;
    }
    return true;
}

std::string mime_type_for(std::string_view key) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
        {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
        {".svg", "image/svg+xml"},    {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},      {".gif", "image/gif"},         {".webp", "image/webp"},
        {".ico", "image/x-icon"},     {".wasm", "application/wasm"}, {".txt", "text/plain"},
        {".woff2", "font/woff2"},     {".woff", "font/woff"},
    };
    for (const auto& [ext, mime] : table) {
        // Suffixes are compared case-sensitively and the first match wins, so "INDEX.HTML" is
        // served as application/octet-stream.
        if (key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext) return std::string(mime);
    }
    return "application/octet-stream";
}

// Kept behind a shared_ptr so a delivery posted to the main thread keeps the request and origin
// alive even after the responder is gone.
struct InvokeResponder::State {
    base::GObjectPtr<WebKitURISchemeRequest> request;
    std::string cors_origin;
    std::atomic<bool> answered{false};
};

InvokeResponder::InvokeResponder(WebKitURISchemeRequest* request, std::string cors_origin)
    : state_(std::make_shared<State>()) {
    // Holding a reference keeps the request valid until its answer is delivered.
    state_->request.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    state_->cors_origin = std::move(cors_origin);
}

InvokeResponder::~InvokeResponder() {
    // Guarantees the page's request always ends, even when the command dropped its responder.
    if (!answered()) finish(500, std::make_shared<const std::string>(json_string("the command was not answered")));
}

bool InvokeResponder::answered() const { return state_->answered.load(); }

void InvokeResponder::resolve(std::string json) {
    finish(200, std::make_shared<const std::string>(std::move(json)));
}
void InvokeResponder::reject(std::string json) { finish(400, std::make_shared<const std::string>(std::move(json))); }
void InvokeResponder::answer(int status, std::shared_ptr<const std::string> json) { finish(status, std::move(json)); }

void InvokeResponder::finish(int status, std::shared_ptr<const std::string> json) {
    // The atomic exchange lets exactly one answer through, even when threads race; later calls
    // return without effect.
    if (state_->answered.exchange(true)) return;
    auto deliver = [state = state_, status, json = std::move(json)]() mutable {
        finish_request(state->request.get(), status, "application/json", base::bytes_sharing(std::move(json)),
                       state->cors_origin);
        // Releases the request's reference once it is finished rather than when the last State
        // owner goes.
        state->request.reset();
    };
    // WebKit requests must be finished on the main thread, so other threads post the delivery
    // there.
    if (on_main_thread()) {
        deliver();
    } else {
        post_to_main(std::move(deliver));
    }
}

void register_schemes(WebKitWebContext* context, ContentLookup content, OriginGate gate, InvokeSink sink,
                      MailboxSink mailbox) {
    auto* security = webkit_web_context_get_security_manager(context);
    // Both schemes are secure and CORS-enabled so that https pages may fetch the invocation
    // scheme.
    for (const char* scheme : {kContentScheme, kInvokeScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    // One shared table behind both schemes; the context owns it through the first
    // registration's destroy notifier and outlives the second.
    auto schemes = std::make_unique<Schemes>(
        Schemes{std::move(content), std::move(gate), std::move(sink), std::move(mailbox)});
    Schemes* shared = schemes.get();
    // Only this registration owns the table through its destroy notifier; the second passes none
    // so the table is deleted once.
    webkit_web_context_register_uri_scheme(context, kContentScheme, serve_content, schemes.release(),
                                           [](gpointer p) { delete static_cast<Schemes*>(p); });
    webkit_web_context_register_uri_scheme(context, kInvokeScheme, receive_invoke, shared, nullptr);
}

}  // namespace shell::gtk
