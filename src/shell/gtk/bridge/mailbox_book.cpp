/*
 * Keeps a map of documents by id. Each document holds a queue of messages already cut into JSON
 * pieces, the batch last handed out, and at most one waiting collect. deliver queues a message and
 * hands a batch at once if a collect waits. collect acknowledges the handed batch, whose
 * completions then run with true, and then hands the next batch, answers -1 once, or waits. The
 * owner drives detach, stir and close. close and the destructor run every held completion with
 * false. A batch's text is built once and shared, so a resend reuses the same string.
 */
#include "shell/gtk/bridge/mailbox_book.h"

#include <chrono>

#include <nlohmann/json.hpp>

namespace shell::gtk {

namespace {

// A page cannot open mailboxes without end, nor leave messages piling up unread. The site's
// own frames leave one place for the top document; documents that a stranger placed share
// a room of their own.
constexpr std::size_t kMaxDocumentsPerWebview = 256;
constexpr std::size_t kMaxPlacedByStrangers = 16;

// The id the page routes a message by: the channel for a channel message or end, otherwise the
// event's handler.
std::uint32_t callback_of(const PageMessage& message) {
    if (const auto* m = std::get_if<ChannelMessage>(&message)) return m->channel;
    if (const auto* e = std::get_if<ChannelEnd>(&message)) return e->channel;
    return std::get<EventMessage>(message).handler;
}

// Empty completions are skipped; the list is emptied after the run.
void finish_all(std::vector<DeliveryDone>& dones, bool delivered) {
    for (auto& done : dones)
        if (done) done(delivered);
    dones.clear();
}

}  // namespace

std::int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

MailboxBook::MailboxBook(std::function<void(PageTarget)> gone, std::function<std::int64_t()> clock,
                         const MailboxBookBounds& bounds)
    : gone_(std::move(gone)), clock_(std::move(clock)), bounds_(bounds) {}

// At a clock of 5000, bare(0) gives [0,5000] and bare(-1) gives [-1,5000].
BatchText MailboxBook::bare(int seq) const {
    return std::make_shared<const std::string>("[" + std::to_string(seq) + "," + std::to_string(clock_()) + "]");
}

// Gathers the waiting collectors and all completions before clearing the map. It then answers each
// waiting collect with null and fails every held delivery. gone is not called here.
MailboxBook::~MailboxBook() {
    std::vector<DeliveryDone> failed;
    std::vector<Collector> waiting;
    for (auto& [id, document] : documents_) {
        take_held(document, failed);
        if (document.waiting) waiting.push_back(std::move(document.waiting));
    }
    documents_.clear();
    for (auto& collector : waiting) collector(nullptr);
    finish_all(failed, false);
}

// A single pass does three things. A matching secret resumes its document and clears detached and
// told, so later collects wait normally. A collector key held by another document is refused. All
// other documents of the same web view are counted by placement.
base::Result<std::pair<DocumentId, MailboxBook::Opened>> MailboxBook::open(WebviewId webview,
                                                                          const std::string& origin,
                                                                          const MailboxOpener& opener) {
    std::size_t own = 0, placed_by_strangers = 0;
    for (auto& [id, document] : documents_) {
        if (document.secret == opener.secret) {
            if (document.webview != webview || document.origin != origin || document.collector != opener.collector)
                return base::err("this mailbox belongs to another document");
            document.detached = false;
            document.told = false;
            return std::pair{id, Opened::Resumed};
        }
        if (document.collector == opener.collector) return base::err("this mailbox belongs to another document");
        if (document.webview != webview) continue;
        if (document.placement == Placement::PlacedByStranger) ++placed_by_strangers;
        else ++own;
    }
    // A framed open keeps one place free for the top document. With 256, a framed open is refused
    // once 255 own documents exist, but a top open only at 256. Stranger-placed documents count
    // only against their own room of 16.
    const bool full = opener.placement == Placement::PlacedByStranger ? placed_by_strangers >= kMaxPlacedByStrangers
                      : opener.placement == Placement::Framed     ? own + 1 >= kMaxDocumentsPerWebview
                                                                   : own >= kMaxDocumentsPerWebview;
    if (full) return base::err("too many mailboxes in this web view");
    // Ids only grow, so a closed document's id is never given to another.
    const DocumentId id = next_document_++;
    Document& document = documents_[id];
    document.webview = webview;
    document.origin = origin;
    document.secret = opener.secret;
    document.collector = opener.collector;
    document.placement = opener.placement;
    return std::pair{id, Opened::Fresh};
}

// open never lets two documents hold one secret, so the first match decides. A match from another
// web view or origin yields 0 rather than searching on.
DocumentId MailboxBook::find(WebviewId webview, const std::string& origin, const std::string& secret) const {
    if (secret.empty()) return 0;
    for (const auto& [id, document] : documents_) {
        if (document.secret != secret) continue;
        return document.webview == webview && document.origin == origin ? id : 0;
    }
    return 0;
}

DocumentId MailboxBook::find_collector(WebviewId webview, const std::string& key) const {
    if (key.empty()) return 0;
    for (const auto& [id, document] : documents_) {
        if (document.collector != key) continue;
        return document.webview == webview ? id : 0;
    }
    return 0;
}

std::vector<DocumentId> MailboxBook::documents_of(WebviewId webview) const {
    std::vector<DocumentId> ids;
    for (const auto& [id, document] : documents_)
        if (document.webview == webview) ids.push_back(id);
    return ids;
}

void MailboxBook::deliver(PageTarget page, PageMessage message, DeliveryDone done) {
    auto it = documents_.find(page.document);
    // An end notice, one per channel, passes a full queue: its page learns the channel ended.
    if (it == documents_.end() || it->second.webview != page.webview ||
        (it->second.queue.size() >= bounds_.queued_messages && !std::holds_alternative<ChannelEnd>(message))) {
        if (done) done(false);
        return;
    }
    Document& document = it->second;
    document.queue.push_back(queued(std::move(message), std::move(done), clock_()));
    // A waiting collect is answered right away with a batch that starts with this message.
    if (document.waiting) hand(document, std::exchange(document.waiting, nullptr));
}

MailboxBook::Queued MailboxBook::queued(PageMessage message, DeliveryDone done, std::int64_t at) {
    // For channel 4, index 2 and body B, the message becomes
    // {"id":4,"value":{"index":2,"message":B}}. An end notice carries its whole text in head, with
    // an empty tail and no body.
    Queued q{"{\"id\":" + std::to_string(callback_of(message)) + ",\"value\":", nullptr, "}}", std::move(done), at};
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

// Suppose batch 3 was handed. A collect naming 3 acknowledges it, and its completions run with
// true after this collect is answered or parked. A collect naming any other number gets batch 3's
// same text again, and nothing else changes.
void MailboxBook::collect(DocumentId id, std::uint64_t taken, Collector collector) {
    auto it = documents_.find(id);
    if (it == documents_.end()) {
        collector(nullptr);
        return;
    }
    Document& document = it->second;
    document.asked = true;
    std::vector<DeliveryDone> landed;
    if (document.handed) {
        if (document.handed->seq != taken) {
            // The page never got it: the answer was lost on the way.
            collector(document.handed->text);
            return;
        }
        landed = std::move(document.handed->dones);
        document.handed.reset();
    }
    // Not the page API's way: the earlier collect is let go with nothing.
    if (document.waiting) std::exchange(document.waiting, nullptr)(bare(0));
    if (!document.queue.empty())
        hand(document, std::move(collector));
    else if (document.detached && !document.told) {
        document.told = true;
        collector(bare(-1));
    } else
        document.waiting = std::move(collector);
    // Completions run last, once the book's state for this collect is settled.
    finish_all(landed, true);
}

void MailboxBook::detach(DocumentId id) {
    auto it = documents_.find(id);
    if (it == documents_.end()) return;
    Document& document = it->second;
    document.detached = true;
    document.asked = false;
    document.told = false;
    // A collect already waiting when the open ends is the one that hears -1.
    if (document.waiting) {
        document.told = true;
        std::exchange(document.waiting, nullptr)(bare(-1));
    }
}

bool MailboxBook::stir(DocumentId id) {
    auto it = documents_.find(id);
    if (it == documents_.end()) return false;
    Document& document = it->second;
    if (document.waiting) std::exchange(document.waiting, nullptr)(bare(0));
    // Returns whether a collect came since the last stir and resets the flag. A waiting collect is
    // answered [0,...] so that a live collector asks again.
    return std::exchange(document.asked, false);
}

void MailboxBook::take_held(Document& document, std::vector<DeliveryDone>& dones) {
    if (document.handed)
        for (auto& done : document.handed->dones) dones.push_back(std::move(done));
    for (auto& q : document.queue) dones.push_back(std::move(q.done));
}

// Each message counts its size plus one for its comma. With a budget of 10 and messages of sizes 6
// and 6, the first brings the size to 7. 7 + 6 exceeds 10, so the batch carries only the first
// message.
void MailboxBook::hand(Document& document, Collector collector) {
    // At least one message; more while the batch stays within its budget. The rest waits
    // for the next collect.
    std::size_t count = 0, size = 0;
    for (const auto& q : document.queue) {
        if (count > 0 && size + q.size() > bounds_.batch_bytes) break;
        size += q.size() + 1;
        ++count;
    }
    const std::uint64_t seq = ++document.batches;
    // Everything queued before the first message that stays is in this batch or an earlier one.
    const std::int64_t through = count < document.queue.size() ? document.queue[count].at : clock_();
    std::string text = "[" + std::to_string(seq) + "," + std::to_string(through);
    text.reserve(text.size() + size + 1);
    Handed handed{seq, nullptr, {}};
    for (; count > 0; --count) {
        Queued& q = document.queue.front();
        text += ',';
        text += q.head;
        if (q.body) text += *q.body;
        text += q.tail;
        handed.dones.push_back(std::move(q.done));
        document.queue.pop_front();
    }
    text += ']';
    // Kept with its seq and completions until a collect names it, so a lost answer can be handed
    // again unchanged.
    handed.text = std::make_shared<const std::string>(std::move(text));
    document.handed = std::move(handed);
    collector(document.handed->text);
}

void MailboxBook::close(DocumentId id) {
    auto it = documents_.find(id);
    if (it == documents_.end()) return;
    // Moved out and erased before any callback runs, so a completion or gone that reenters the
    // book finds the document already gone.
    Document document = std::move(it->second);
    documents_.erase(it);
    std::vector<DeliveryDone> failed;
    take_held(document, failed);
    if (document.waiting) document.waiting(nullptr);
    finish_all(failed, false);
    if (gone_) gone_(PageTarget{document.webview, id});
}

}  // namespace shell::gtk
