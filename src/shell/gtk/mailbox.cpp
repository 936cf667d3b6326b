#include "shell/gtk/mailbox.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <utility>
#include <vector>

#include "base/glib_ptr.h"

namespace shell::gtk {

namespace {

// A page cannot open mailboxes without end, nor leave messages piling up unread.
constexpr std::size_t kMaxDocumentsPerWebview = 256;
constexpr std::size_t kMaxQueued = 4096;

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

// The text is handed to the engine as it is: no copy, no escaping.
void respond_text(WebKitURISchemeRequest* request, int status, std::string text, const std::string& origin) {
    auto* owned = new std::string(std::move(text));
    base::GBytesPtr bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    auto stream = base::adopt_gobject(g_memory_input_stream_new_from_bytes(bytes.get()));
    respond(request, status, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())), origin);
}

void refuse(WebKitURISchemeRequest* request, const std::string& text, const std::string& origin) {
    respond_text(request, 403, nlohmann::json(text).dump(), origin);
}

std::uint32_t callback_of(const PageMessage& message) {
    if (const auto* m = std::get_if<ChannelMessage>(&message)) return m->channel;
    if (const auto* e = std::get_if<ChannelEnd>(&message)) return e->channel;
    return std::get<EventMessage>(message).handler;
}

struct Queued {
    // One byte kept for the batch's '[' or ',', then {"id": callback, "value": ...}: the
    // first entry's text becomes the answer, so a frame of megabytes is not copied again.
    std::string text;
    DeliveryDone done;
};

// Appends the text page_message_json gives, without first making it on its own.
void append_page_message_json(std::string& out, const PageMessage& message) {
    if (const auto* m = std::get_if<ChannelMessage>(&message)) {
        out += "{\"index\":";
        out += std::to_string(m->index);
        out += ",\"message\":";
        if (const auto* text = std::get_if<JsonText>(&m->body))
            out += text->text;
        else
            out += response_body_text(m->body);
        out += '}';
        return;
    }
    if (const auto* end = std::get_if<ChannelEnd>(&message)) {
        out += "{\"index\":" + std::to_string(end->count) + ",\"end\":true}";
        return;
    }
    const auto& e = std::get<EventMessage>(message);
    nlohmann::json j{{"event", e.event}, {"id", e.event_id}, {"payload", e.payload}};
    out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::size_t body_size_hint(const PageMessage& message) {
    if (const auto* m = std::get_if<ChannelMessage>(&message))
        if (const auto* text = std::get_if<JsonText>(&m->body)) return text->text.size();
    return 0;
}

void finish_all(std::vector<DeliveryDone>& dones, bool delivered) {
    for (auto& done : dones)
        if (done) done(delivered);
    dones.clear();
}

}  // namespace

struct Mailboxes::Document {
    DocumentId id = 0;
    WebviewId webview = 0;
    std::string origin;
    std::string secret;
    int hang_up_fd = -1;  // our end of the socket whose other end is the never-ending body
    guint watch = 0;
    base::GObjectPtr<WebKitURISchemeRequest> held_pull;
    std::deque<Queued> queue;
    // In the last pull answer: taken once the page asks again (it dispatches, then pulls).
    std::vector<DeliveryDone> handed;

    ~Document() {
        if (watch) g_source_remove(watch);
        if (hang_up_fd >= 0) ::close(hang_up_fd);
    }
};

std::string page_message_json(const PageMessage& message) {
    std::string text;
    append_page_message_json(text, message);
    return text;
}

Mailboxes::Mailboxes(std::function<void(PageTarget)> gone) : gone_(std::move(gone)) {}

Mailboxes::~Mailboxes() {
    *self_ = nullptr;
    std::vector<DeliveryDone> failed;
    for (auto& [id, document] : documents_) {
        for (auto& q : document->queue) failed.push_back(std::move(q.done));
        for (auto& done : document->handed) failed.push_back(std::move(done));
    }
    documents_.clear();
    finish_all(failed, false);
}

void Mailboxes::receive(WebKitURISchemeRequest* request, WebviewId webview, const std::string& path,
                        const std::string& origin, const std::string& secret) {
    // Long enough not to be guessed; the page API makes 32 hex digits.
    if (secret.size() < 32 || secret.size() > 128) {
        refuse(request, "a mailbox request needs the document's secret", origin);
        return;
    }
    if (path == kMailboxOpenPath) {
        open(request, webview, origin, secret);
    } else if (path == kMailboxPullPath) {
        pull(request, webview, origin, secret);
    } else {
        refuse(request, "unknown mailbox request", origin);
    }
}

void Mailboxes::open(WebKitURISchemeRequest* request, WebviewId webview, const std::string& origin,
                     const std::string& secret) {
    std::size_t of_view = 0;
    for (const auto& [id, document] : documents_) {
        if (document->secret == secret) {
            refuse(request, "this mailbox is already open", origin);
            return;
        }
        if (document->webview == webview) ++of_view;
    }
    if (of_view >= kMaxDocumentsPerWebview) {
        refuse(request, "too many mailboxes in this web view", origin);
        return;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        refuse(request, "the mailbox cannot be opened", origin);
        return;
    }
    auto document = std::make_unique<Document>();
    document->id = next_document_++;
    document->webview = webview;
    document->origin = origin;
    document->secret = secret;
    document->hang_up_fd = fds[1];
    // One byte lets the engine answer the page's request; the body never ends after it.
    (void)::write(fds[1], "\n", 1);
    struct Watch {
        std::shared_ptr<Mailboxes*> self;
        DocumentId id;
    };
    document->watch = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fds[1], static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
            const auto& watch = *static_cast<Watch*>(data);
            if (!*watch.self) return G_SOURCE_REMOVE;
            Mailboxes& boxes = **watch.self;
            if (auto it = boxes.documents_.find(watch.id); it != boxes.documents_.end()) {
                it->second->watch = 0;  // this source ends with the return below
                boxes.close(watch.id);
            }
            return G_SOURCE_REMOVE;
        },
        new Watch{self_, document->id}, [](gpointer data) { delete static_cast<Watch*>(data); });
    auto stream = base::adopt_gobject(g_unix_input_stream_new(fds[0], TRUE));
    documents_.emplace(document->id, std::move(document));
    respond(request, 200, stream.get(), -1, origin);
}

void Mailboxes::pull(WebKitURISchemeRequest* request, WebviewId webview, const std::string& origin,
                     const std::string& secret) {
    const DocumentId id = find(webview, origin, secret);
    auto it = documents_.find(id);
    if (it == documents_.end()) {
        refuse(request, "no such mailbox", origin);
        return;
    }
    Document& document = *it->second;
    // The page asks again only after dispatching what it got last.
    std::vector<DeliveryDone> taken = std::move(document.handed);
    document.handed.clear();
    if (document.held_pull) {
        // Not the page API's way; the earlier request gets an empty answer.
        respond_text(document.held_pull.get(), 200, "[]", document.origin);
        document.held_pull.reset();
    }
    document.held_pull.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    if (!document.queue.empty()) answer_pull(document);
    finish_all(taken, true);
}

void Mailboxes::answer_pull(Document& document) {
    std::size_t size = 1;
    for (const auto& q : document.queue) size += q.text.size();
    std::string body = std::move(document.queue.front().text);
    body.reserve(size);
    body[0] = '[';
    for (auto& q : document.queue) {
        if (&q != &document.queue.front()) {
            q.text[0] = ',';
            body += q.text;
        }
        document.handed.push_back(std::move(q.done));
    }
    body += ']';
    document.queue.clear();
    auto request = std::move(document.held_pull);
    respond_text(request.get(), 200, std::move(body), document.origin);
}

DocumentId Mailboxes::find(WebviewId webview, const std::string& origin, const std::string& secret) const {
    if (secret.empty()) return 0;
    for (const auto& [id, document] : documents_) {
        if (document->secret != secret) continue;
        return document->webview == webview && document->origin == origin ? id : 0;
    }
    return 0;
}

void Mailboxes::deliver(PageTarget page, PageMessage message, DeliveryDone done) {
    auto it = documents_.find(page.document);
    if (it == documents_.end() || it->second->webview != page.webview || it->second->queue.size() >= kMaxQueued) {
        if (done) done(false);
        return;
    }
    Document& document = *it->second;
    std::string text;
    // The separator byte, the envelope and the page's brackets fit in 128 bytes.
    text.reserve(body_size_hint(message) + 128);
    text += ' ';
    text += "{\"id\":";
    text += std::to_string(callback_of(message));
    text += ",\"value\":";
    append_page_message_json(text, message);
    text += '}';
    document.queue.push_back(Queued{std::move(text), std::move(done)});
    if (document.held_pull) answer_pull(document);
}

void Mailboxes::close(DocumentId id) {
    auto it = documents_.find(id);
    if (it == documents_.end()) return;
    std::unique_ptr<Document> document = std::move(it->second);
    documents_.erase(it);
    std::vector<DeliveryDone> failed = std::move(document->handed);
    for (auto& q : document->queue) failed.push_back(std::move(q.done));
    // Nobody reads this answer; it only lets the engine finish the request.
    if (document->held_pull) respond_text(document->held_pull.get(), 200, "[]", document->origin);
    const PageTarget page{document->webview, document->id};
    document.reset();
    finish_all(failed, false);
    if (gone_) gone_(page);
}

void Mailboxes::webview_gone(WebviewId webview) {
    std::vector<DocumentId> ids;
    for (const auto& [id, document] : documents_)
        if (document->webview == webview) ids.push_back(id);
    for (const DocumentId id : ids) close(id);
}

}  // namespace shell::gtk
