/*
 * Connects the engine's invocation-scheme requests and script messages to a MailboxBook. A mailbox
 * open writes one status byte into a socket pair, answers with the read end as a body that never
 * ends, and keeps the write end in a Link for its document. A hang-up on that end detaches the
 * document and starts a timer. The timer stirs the book every kMailboxStirMs and closes the
 * document after kMailboxGraceMs without a collect. Collector script messages are parsed into
 * collect or leave and answered through a Reply. Watches and timers reach this object only through
 * self_, which the destructor nulls.
 */
#include "shell/gtk/bridge/mailbox.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <utility>

#include "base/glib_ptr.h"

extern const unsigned char shell_mailbox_collector_js[];
extern const std::size_t shell_mailbox_collector_js_size;

namespace shell::gtk {

base::Result<std::string> collector_script(std::string_view source,
                                           const std::optional<std::vector<std::string>>& granted_frames) {
    constexpr std::string_view slot = "null /* granted frames */";
    const auto at = source.find(slot);
    if (at == std::string_view::npos || source.find(slot, at + 1) != std::string_view::npos)
        return base::err("the mailbox collector holds no single place for the granted frames");
    std::string script(source);
    if (granted_frames) script.replace(at, slot.size(), nlohmann::json(*granted_frames).dump());
    return script;
}

// The size comes from its own symbol, so the embedded bytes need no terminator.
base::Result<std::string> collector_script(const std::optional<std::vector<std::string>>& granted_frames) {
    return collector_script(std::string_view(reinterpret_cast<const char*>(shell_mailbox_collector_js),
                                             shell_mailbox_collector_js_size),
                            granted_frames);
}

namespace {

// A size of -1 leaves the length unknown, which open needs for its endless body. Every response
// gets no-store, and the origin is echoed only when it is not empty.
void respond(WebKitURISchemeRequest* request, int status, GInputStream* stream, gint64 size,
             const std::string& origin) {
    auto response = base::adopt_gobject(webkit_uri_scheme_response_new(stream, size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    // The response takes over this header set.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", "application/json");
    if (!origin.empty()) soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The text goes out as a JSON string. g_bytes_new copies the body, so the local string may go when
// this returns.
void refuse(WebKitURISchemeRequest* request, const std::string& text, const std::string& origin) {
    const std::string body = nlohmann::json(text).dump();
    base::GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
    auto stream = base::adopt_gobject(g_memory_input_stream_new_from_bytes(bytes.get()));
    respond(request, 403, stream.get(), static_cast<gint64>(body.size()), origin);
}

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const noexcept { webkit_script_message_reply_unref(reply); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// A reply to one script message, answered at most once.
struct Reply {
    ReplyPtr reply;
    base::GObjectPtr<JSCContext> context;

    // Takes its own references on the reply and the context, because a collect may be answered
    // from the book's callback after the engine's handler has returned.
    Reply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}

    // std::exchange empties reply before answering, so any later error, text or null finds it
    // empty and does nothing, and the reference is dropped after the call.
    void error(const char* text) {
        if (reply) webkit_script_message_reply_return_error_message(std::exchange(reply, nullptr).get(), text);
    }
    // The batch goes to the engine as it is: no copy of ours.
    void text(const BatchText& batch) {
        if (!reply) return;
        base::GBytesPtr bytes = base::bytes_sharing(batch);
        auto value = base::adopt_gobject(jsc_value_new_string_from_bytes(context.get(), bytes.get()));
        webkit_script_message_reply_return_value(std::exchange(reply, nullptr).get(), value.get());
    }
    // The answer to a leave.
    void null() {
        if (!reply) return;
        auto value = base::adopt_gobject(jsc_value_new_null(context.get()));
        webkit_script_message_reply_return_value(std::exchange(reply, nullptr).get(), value.get());
    }
};

}  // namespace

// Destroying a Link removes its still-registered sources and closes its end, which ends the body
// the page API reads.
struct Mailboxes::Link {
    int fd = -1;      // our end of the socket whose other end is the never-ending body
    guint watch = 0;  // its hang-up
    guint grace = 0;  // after a hang-up: looks for the collector's signs of life
    // Milliseconds the grace timer has counted since the collector last asked; reset to 0 whenever
    // stir reports a collect.
    unsigned silent_ms = 0;

    // A source id of 0 means that source already ended through its own return. Both callbacks mark
    // this before returning, so no source is removed twice.
    ~Link() {
        if (watch) g_source_remove(watch);
        if (grace) g_source_remove(grace);
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// User data of a GLib source. The shared self tells a callback whether the Mailboxes still exists,
// and the id lets it look up the current Link afresh.
struct Timer {
    std::shared_ptr<Mailboxes*> self;
    DocumentId id;
};

gpointer timer_data(std::shared_ptr<Mailboxes*> self, DocumentId id) { return new Timer{std::move(self), id}; }
// The destroy notify of each source, freeing its Timer when the source goes.
void free_timer(gpointer data) { delete static_cast<Timer*>(data); }

}  // namespace

// The book's gone callback erases the document's Link first, which removes its sources and closes
// its end, and only then tells the owner.
Mailboxes::Mailboxes(std::function<void(PageTarget)> gone)
    : gone_(std::move(gone)), book_(std::make_unique<MailboxBook>([this](PageTarget page) {
          links_.erase(page.document);
          if (gone_) gone_(page);
      })) {}

// Resetting the book answers waiting collects with null and fails held deliveries. Clearing links_
// afterwards removes every remaining source and closes every socket end.
Mailboxes::~Mailboxes() {
    *self_ = nullptr;
    book_.reset();
    links_.clear();
}

// Every reserved-path request needs a plausible document secret. Only the open path is served, and
// it also needs a plausible collector key.
void Mailboxes::receive(WebKitURISchemeRequest* request, WebviewId webview, const std::string& path,
                        const std::string& origin, const MailboxOpener& opener) {
    if (!plausible_secret(opener.secret)) {
        refuse(request, "a mailbox request needs the document's secret", origin);
        return;
    }
    if (path == kMailboxOpenPath) {
        if (!plausible_secret(opener.collector)) {
            refuse(request, "a mailbox open needs the document's collector", origin);
            return;
        }
        open(request, webview, origin, opener);
    } else {
        refuse(request, "unknown mailbox request", origin);
    }
}

void Mailboxes::open(WebKitURISchemeRequest* request, WebviewId webview, const std::string& origin,
                     const MailboxOpener& opener) {
    int fds[2];
    // Non-blocking, so the single status write cannot stall the main loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        refuse(request, "the mailbox cannot be opened", origin);
        return;
    }
    // TRUE makes the stream close fds[0]. On every return below, the stream closes that end and
    // the Link destructor closes fds[1].
    auto stream = base::adopt_gobject(g_unix_input_stream_new(fds[0], TRUE));
    auto link = std::make_unique<Link>();
    link->fd = fds[1];
    auto opened = book_->open(webview, origin, opener);
    if (!opened) {
        refuse(request, opened.error(), origin);
        return;
    }
    const auto [id, how] = opened.value();
    // One byte lets the engine answer the page's request and tells the page API whether the
    // shell still held its document; the body never ends after it.
    const char status = how == MailboxBook::Opened::Resumed ? 'r' : 'n';
    (void)::write(link->fd, &status, 1);
    // The watch fires once the engine drops the body. It returns G_SOURCE_REMOVE, and hung_up
    // zeroes watch first so that the Link destructor does not remove it a second time.
    link->watch = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, link->fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
            const auto& timer = *static_cast<Timer*>(data);
            if (*timer.self) (*timer.self)->hung_up(timer.id);
            return G_SOURCE_REMOVE;
        },
        timer_data(self_, id), free_timer);
    // An earlier link of the document goes: its body ends, which its page API no longer reads.
    links_[id] = std::move(link);
    respond(request, 200, stream.get(), -1, origin);
}

// Closes our end at once and lets the book answer any waiting collect with -1. A later open for
// the same id replaces this Link, and its destructor removes the grace timer.
void Mailboxes::hung_up(DocumentId id) {
    auto it = links_.find(id);
    if (it == links_.end()) return;
    Link& link = *it->second;
    link.watch = 0;  // this source ends with the hang-up's return
    ::close(std::exchange(link.fd, -1));
    book_->detach(id);
    // Each tick stirs the book: a collect since the last tick resets the silence, otherwise it
    // grows by kMailboxStirMs. With 1000 and 3000, three silent ticks in a row close the document,
    // and the book's gone callback then erases this Link.
    link.grace = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kMailboxStirMs,
        [](gpointer data) -> gboolean {
            const auto& timer = *static_cast<Timer*>(data);
            if (!*timer.self) return G_SOURCE_REMOVE;
            Mailboxes& boxes = **timer.self;
            auto it = boxes.links_.find(timer.id);
            if (it == boxes.links_.end()) return G_SOURCE_REMOVE;
            Link& link = *it->second;
            // A page that still collects lives, however often the engine ends its opens.
            link.silent_ms = boxes.book_->stir(timer.id) ? 0 : link.silent_ms + kMailboxStirMs;
            if (link.silent_ms < kMailboxGraceMs) return G_SOURCE_CONTINUE;
            link.grace = 0;  // this source ends with the return below
            boxes.book_->close(timer.id);
            return G_SOURCE_REMOVE;
        },
        timer_data(self_, id), free_timer);
}

void Mailboxes::message(WebviewId webview, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Shared, so the collect callback can keep the Reply alive after this returns.
    auto answer = std::make_shared<Reply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        answer->error("a mailbox message is a text");
        return;
    }
    base::GCharPtr raw(jsc_value_to_string(value));
    const std::string_view text(raw.get());
    // "collect KEY TAKEN" or "leave KEY", KEY the collector's
    const auto space = text.find(' ');
    const std::string_view verb = text.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    const std::string_view secret = rest.substr(0, rest.find(' '));
    if (!plausible_secret(secret)) {
        answer->error("a mailbox message needs its collector's key");
        return;
    }
    // The id is 0 when no document of this web view holds the key. A collect with 0 then finds
    // nothing in the book and is answered "no such mailbox" through its callback.
    const DocumentId id = book_->find_collector(webview, std::string(secret));
    if (verb == "collect" && secret.size() < rest.size()) {
        const std::string_view number = rest.substr(secret.size() + 1);
        std::uint64_t taken = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), taken);
        // Refuses an empty number, a sign, trailing text such as "5x", and a value that overflows
        // 64 bits.
        if (error != std::errc() || end != number.data() + number.size()) {
            answer->error("a collect names the last batch taken");
            return;
        }
        book_->collect(id, taken, [answer](BatchText batch) {
            if (batch) answer->text(batch);
            else answer->error("no such mailbox");
        });
    } else if (verb == "leave" && secret.size() == rest.size()) {
        if (!id) {
            answer->error("no such mailbox");
            return;
        }
        book_->close(id);
        answer->null();
    } else {
        answer->error("unknown mailbox message");
    }
}

DocumentId Mailboxes::find(WebviewId webview, const std::string& origin, const std::string& secret) const {
    return book_->find(webview, origin, secret);
}

void Mailboxes::deliver(PageTarget page, PageMessage message, DeliveryDone done) {
    book_->deliver(page, std::move(message), std::move(done));
}

// documents_of returns a copy of the ids. Each close erases the document from the book and from
// links_ without disturbing this loop.
void Mailboxes::webview_gone(WebviewId webview) {
    for (const DocumentId id : book_->documents_of(webview)) book_->close(id);
}

}  // namespace shell::gtk
