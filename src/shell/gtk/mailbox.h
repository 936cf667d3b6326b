#pragma once
// Page messages by pull. A message for a document is never run as script: the page API of
// each document opens a mailbox with a secret of its own, then keeps one pull request
// outstanding on the invocation scheme; the answer to a request always goes back to the
// frame that made it, so a message reaches its document and no other.
//
// The mailbox-open request is answered with a body that never ends; when the document
// goes (navigation, reload, frame removed, view destroyed) the engine drops that body, and
// the hang-up of its socket tells us the document is gone.

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/core/runtime.h"

namespace shell::gtk {

// The reserved paths of the invocation scheme, and the request header with the secret.
inline constexpr std::string_view kMailboxPathPrefix = "/__shell__/";
inline constexpr const char* kMailboxOpenPath = "/__shell__/open";
inline constexpr const char* kMailboxPullPath = "/__shell__/pull";
inline constexpr const char* kDocumentHeader = "x-shell-document";

class Mailboxes {
public:
    // `gone` hears of every document that had a mailbox and is gone.
    explicit Mailboxes(std::function<void(PageTarget)> gone);
    ~Mailboxes();
    Mailboxes(const Mailboxes&) = delete;
    Mailboxes& operator=(const Mailboxes&) = delete;

    // A request on a reserved path from `webview`, `origin` as the engine sent it.
    void receive(WebKitURISchemeRequest* request, WebviewId webview, const std::string& path,
                 const std::string& origin, const std::string& secret);

    // The document that owns the secret, when it belongs to this web view and origin.
    DocumentId find(WebviewId webview, const std::string& origin, const std::string& secret) const;

    void deliver(PageTarget page, PageMessage message, DeliveryDone done);

    // Every document of the web view is gone.
    void webview_gone(WebviewId webview);

    struct Document;

private:
    void open(WebKitURISchemeRequest* request, WebviewId webview, const std::string& origin,
              const std::string& secret);
    void pull(WebKitURISchemeRequest* request, WebviewId webview, const std::string& origin,
              const std::string& secret);
    void answer_pull(Document& document);
    void close(DocumentId id);

    std::function<void(PageTarget)> gone_;
    std::map<DocumentId, std::unique_ptr<Document>> documents_;
    DocumentId next_document_ = 1;
    // Hang-up watches reach the table only through this; cleared on destruction.
    std::shared_ptr<Mailboxes*> self_ = std::make_shared<Mailboxes*>(this);
};

}  // namespace shell::gtk
