#pragma once
// Page messages by collection. A message for a document is never run as script: the page
// API of each document opens a mailbox with a secret of its own on the invocation scheme,
// where the engine vouches for the calling frame's origin, and then collects its messages
// with that secret, one collect at a time, through a script message whose reply goes
// back to the frame that asked: a message reaches its document and no other.
//
// Script messages carry no origin, so the handler lives in a script world of its own whose
// one script is the page API's collector: page scripts cannot reach it. The collector's
// messages only collect (or let go) what is queued for the collector key that the
// origin-checked open registered in the same web view; they never invoke a command.
//
// The mailbox-open request is answered with a body that never ends; its end (a hang-up of
// the socket behind it) says that the engine dropped the request. The engine also drops it
// while the document stays (a link answered 204 or with an attachment, window.stop(), the
// network process restarting), however often, so the page API opens the mailbox again
// with the same secret, and meanwhile keeps collecting: collects do not pass the network
// process. A document whose open ended goes only once its collector has been silent for a
// grace. A document also goes at once when its collector says it leaves (the engine's
// pagehide), when the web view commits another main document, and with its view.

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/core/runtime.h"
#include "shell/gtk/bridge/mailbox_book.h"

namespace shell::gtk {

// The reserved path of the invocation scheme, and the request header with the secret.
inline constexpr const char* kMailboxOpenPath = "/__shell__/open";
inline constexpr const char* kDocumentHeader = "x-shell-document";
// A document's secret (or its collector's key) is long enough not to be guessed; the page
// API and the collector make 32 hex digits.
inline bool plausible_secret(std::string_view secret) { return secret.size() >= 32 && secret.size() <= 128; }
// The open's header with the collector's key, then the origins around the document.
inline constexpr const char* kCollectorHeader = "x-shell-collector";
// The script message handler through which collectors collect, and their script world.
inline constexpr const char* kMailboxHandler = "shellMailbox";
inline constexpr const char* kCollectorWorld = "shell-collector";
// How long a document whose mailbox response ended is kept while its collector is silent.
inline constexpr unsigned kMailboxGraceMs = 3000;
// How often the shell looks for its collects meanwhile (a collect waiting is let go empty,
// so that a live collector asks again).
inline constexpr unsigned kMailboxStirMs = 1000;

// The collector's script, told the address prefixes of the frames that the engine lets
// reach the invocation scheme (none: every frame may). An error when the script does not
// hold the place for them exactly once: a collector that lacks them would not refuse a
// barred frame's calls at once.
base::Result<std::string> collector_script(std::string_view source,
                                           const std::optional<std::vector<std::string>>& granted_frames);
// The same for the collector embedded in the program.
base::Result<std::string> collector_script(const std::optional<std::vector<std::string>>& granted_frames);

class Mailboxes {
public:
    // `gone` hears of every document that had a mailbox and is gone.
    explicit Mailboxes(std::function<void(PageTarget)> gone);
    ~Mailboxes();
    Mailboxes(const Mailboxes&) = delete;
    Mailboxes& operator=(const Mailboxes&) = delete;

    // A request on a reserved path from `webview`, `origin` as the engine sent it.
    void receive(WebKitURISchemeRequest* request, WebviewId webview, const std::string& path,
                 const std::string& origin, const MailboxOpener& opener);
    // A script message to the mailbox handler from a frame of `webview`.
    void message(WebviewId webview, JSCValue* value, WebKitScriptMessageReply* reply);

    // The document that owns the secret, when it belongs to this web view and origin.
    DocumentId find(WebviewId webview, const std::string& origin, const std::string& secret) const;

    void deliver(PageTarget page, PageMessage message, DeliveryDone done);

    // Every document of the web view is gone: it committed a new main document, lost its
    // web process, or closed.
    void webview_gone(WebviewId webview);

private:
    struct Link;

    void open(WebKitURISchemeRequest* request, WebviewId webview, const std::string& origin,
              const MailboxOpener& opener);
    void hung_up(DocumentId id);

    std::function<void(PageTarget)> gone_;
    // Declared before the book: the book's last calls still find them.
    std::map<DocumentId, std::unique_ptr<Link>> links_;
    std::unique_ptr<MailboxBook> book_;
    // Watches and timers reach the table only through this; cleared on destruction.
    std::shared_ptr<Mailboxes*> self_ = std::make_shared<Mailboxes*>(this);
};

}  // namespace shell::gtk
