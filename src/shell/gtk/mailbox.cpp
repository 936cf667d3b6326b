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
// What one pull answer carries at most, unless a single message is larger.
constexpr std::size_t kMaxAnswerBytes = 8u * 1024u * 1024u;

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

// Holds a reference to the shared text, which outlives every answer that shows it.
base::GBytesPtr bytes_of(const SharedText& text) {
    auto* held = new SharedText(text);
    return base::GBytesPtr(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<SharedText*>(p); }, held));
}

// The text is handed to the engine as it is: no copy, no escaping.
void respond_text(WebKitURISchemeRequest* request, int status, std::string text, const std::string& origin) {
    base::GBytesPtr bytes = base::bytes_taking(std::move(text));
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

// One message as the page receives it, {"id": callback, "value": ...}, kept in three
// pieces: the body between them is shared with the sender (one emit's payload for all its
// listeners, a capture frame), never copied into the queue.
struct Queued {
    std::string head;
    SharedText body;  // null for a message without one
    std::string_view tail;
    DeliveryDone done;

    std::size_t size() const { return head.size() + (body ? body->size() : 0) + tail.size(); }
};

Queued queued_message(PageMessage message, DeliveryDone done) {
    Queued q{"{\"id\":" + std::to_string(callback_of(message)) + ",\"value\":", nullptr, "}}", std::move(done)};
    if (auto* m = std::get_if<ChannelMessage>(&message)) {
        q.head += "{\"index\":" + std::to_string(m->index) + ",\"message\":";
        if (auto* text = std::get_if<JsonText>(&m->body))
            q.body = share_text(std::move(text->text));
        else
            q.body = share_text(response_body_text(m->body));
    } else if (const auto* end = std::get_if<ChannelEnd>(&message)) {
        q.head += "{\"index\":" + std::to_string(end->count) + ",\"end\":true}}";
        q.tail = {};
    } else {
        auto& e = std::get<EventMessage>(message);
        q.head += "{\"event\":" + nlohmann::json(e.event).dump() + ",\"id\":" + std::to_string(e.event_id) +
                  ",\"payload\":";
        q.body = e.payload ? std::move(e.payload) : share_text("null");
    }
    return q;
}

// A pull answer built from pieces: short texts are gathered into one buffer, large bodies
// are handed to the engine by reference, so building an answer copies none of them.
class Answer {
public:
    void add(std::string_view text) { run_ += text; }
    void add(const SharedText& text) {
        if (text->size() < kByReference) {
            run_ += *text;
            return;
        }
        flush();
        append(bytes_of(text));
    }
    void respond(WebKitURISchemeRequest* request, const std::string& origin) {
        flush();
        shell::gtk::respond(request, 200, stream_.get(), size_, origin);
    }

private:
    static constexpr std::size_t kByReference = 16 * 1024;
    void flush() {
        if (!run_.empty()) append(base::bytes_taking(std::exchange(run_, {})));
    }
    void append(base::GBytesPtr bytes) {
        size_ += static_cast<gint64>(g_bytes_get_size(bytes.get()));
        g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream_.get()), bytes.get());
    }
    base::GObjectPtr<GInputStream> stream_ = base::adopt_gobject(g_memory_input_stream_new());
    std::string run_;
    gint64 size_ = 0;
};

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
    // At least one message; more while the answer stays within its budget, so that what
    // the engine and the page take in at once stays bounded. The rest waits for the next pull.
    Answer answer;
    answer.add("[");
    std::size_t size = 0;
    while (!document.queue.empty()) {
        Queued& q = document.queue.front();
        if (size > 0 && size + q.size() > kMaxAnswerBytes) break;
        if (size > 0) answer.add(",");
        size += q.size();
        answer.add(q.head);
        if (q.body) answer.add(q.body);
        answer.add(q.tail);
        document.handed.push_back(std::move(q.done));
        document.queue.pop_front();
    }
    answer.add("]");
    auto request = std::move(document.held_pull);
    answer.respond(request.get(), document.origin);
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
    document.queue.push_back(queued_message(std::move(message), std::move(done)));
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
