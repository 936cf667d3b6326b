#pragma once
// The shell's two URI schemes on a WebKit web context:
//  - the content scheme serves the program's own pages from the asset table;
//    documents it serves are the program's own content (the Local origin);
//  - the invocation scheme receives page commands as fetch POSTs whose arguments travel
//    in the address's query (request bodies are never read). The origin of a call is the
//    Origin header the engine sets for the calling frame, never anything the page puts
//    into the request.

#include <webkit2/webkit2.h>

#include "shell/assets/asset_table.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

inline constexpr const char* kContentScheme = "shell";
inline constexpr const char* kInvokeScheme = "shell-ipc";
// The origin of every document the content scheme serves.
inline constexpr const char* kContentOrigin = "shell://localhost";

// The content to serve for a requested path (the path rules and fallbacks live with
// the asset store); absent when nothing matches.
using ContentLookup = std::function<std::optional<ResolvedAsset>(std::string_view path)>;

// The MIME type served for an asset key, by its extension.
std::string mime_type_for(std::string_view key);

// One-shot answer to a page invocation. Safe to use from any thread; the answer is
// delivered on the main loop. Dropping it unanswered rejects the call, so a page's
// promise never hangs.
class InvokeResponder {
public:
    InvokeResponder(WebKitURISchemeRequest* request, std::string cors_origin);
    ~InvokeResponder();
    InvokeResponder(const InvokeResponder&) = delete;
    InvokeResponder& operator=(const InvokeResponder&) = delete;

    // `json` is the JSON text of the value; success resolves, failure rejects.
    void resolve(std::string json);
    void reject(std::string json);
    // Any status; the text is handed to the engine as it is, not copied.
    void answer(int status, std::shared_ptr<const std::string> json);
    bool answered() const;

private:
    void finish(int status, std::shared_ptr<const std::string> json);
    struct State;
    std::shared_ptr<State> state_;
};

// What the invocation scheme hands on for each call.
struct SchemeInvoke {
    WebKitWebView* web_view = nullptr;  // the calling view, borrowed for the call
    std::string command;                // e.g. "plugin:window|minimize"
    bool local = false;                 // the calling frame is the program's own content
    std::string origin;                 // the frame's origin as the engine sent it ("" if none)
    std::string body;                   // the arguments: JSON text, or the raw bytes
    std::string content_type;
    std::map<std::string, std::string> headers;
};
using InvokeSink = std::function<void(SchemeInvoke, std::shared_ptr<InvokeResponder>)>;

// Whether any grant admits callers of this origin at all (the Origin header's text;
// kContentOrigin for the program's own content, "" when the request carried none). Asked
// before anything else of a request is looked at.
using OriginGate = std::function<bool(const std::string& origin)>;

// Requests on the reserved paths under "/__shell__/" (page-message mailboxes): the
// request, its path, the calling view and the frame's origin as the engine sent it. The
// sink answers the request, now or later.
using MailboxSink = std::function<void(WebKitURISchemeRequest* request, const std::string& path,
                                       WebKitWebView* view, const std::string& origin,
                                       const std::map<std::string, std::string>& headers)>;

// Registers both schemes on the context (once per context) and makes them secure and
// CORS-enabled so that https pages may reach the invocation scheme. Only the invocation
// scheme answers with CORS headers, and only toward the origin that asked.
void register_schemes(WebKitWebContext* context, ContentLookup content, OriginGate gate, InvokeSink sink,
                      MailboxSink mailbox);

// Largest arguments accepted (after decoding); larger calls are refused with an error.
inline constexpr std::size_t kMaxInvokeBody = 64u * 1024u * 1024u;

// The most a request to the invocation scheme may carry in headers, names and values: its
// X-Shell-* headers (a secret, a call id, a mark and 32 settled ids, a collector's key and
// the origins around its document: under 1 KiB from the page API), and all of them (the
// engine adds its agent and an address within 4 KiB as Referer). A request beyond either is
// refused (431) before anything of its headers is copied or parsed.
inline constexpr std::size_t kMaxShellHeaderBytes = 4u * 1024u;
inline constexpr std::size_t kMaxRequestHeaderBytes = 32u * 1024u;
// Whether the headers keep within those bounds; they are read in place, no further than that.
bool headers_within_bounds(SoupMessageHeaders* headers);

}  // namespace shell::gtk
