/*
 * Remembers, for each calling document of a web view, the invocation ids it has seen, so a request
 * repeating an id joins the running call, replays a kept answer, or learns the answer was taken or
 * lost. Finished answers stay kept until the page reports them settled, until they age past
 * kKeepAnswerMs, or until per-document and per-webview byte bounds evict the oldest; order_ lists
 * answers by time and is pruned lazily of entries whose call is no longer kept. A document ended
 * with nothing running leaves a record of its mark and remaining ids in ended_, bounded by count
 * and id total, so a returning caller finds those ids Lost. Waiters are called with null when
 * there is no answer to give.
 */
#include "shell/gtk/call_book.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>

namespace shell::gtk {

namespace {

// Tells the request why no answer of its call comes.
void refuse(const CallWaiter& waiter, const char* text) {
    // The text is turned into a JSON string literal, so the page receives valid JSON.
    const CallAnswer answer{false, share_text(nlohmann::json(text).dump())};
    waiter(&answer);
}

constexpr const char* kLost = "the shell no longer holds the answer of this call";
constexpr const char* kTooManyCalls = "too many calls of this document await their answer";
constexpr const char* kTooManyDocuments = "too many documents of this web view await answers";

// Accepts only a whole non-empty decimal number: "", "12a", "-1", "+1" and values beyond 64 bits
// all give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The first number is the mark, the rest are extra ids: "5 7 9" gives mark 5 and also {7, 9}. Any
// empty token, as from a double or trailing space, rejects the whole text.
std::optional<Settled> parse_settled(std::string_view text) {
    Settled settled;
    for (bool first = true;; first = false) {
        const auto space = text.find(' ');
        const auto value = number(text.substr(0, space));
        if (!value) return std::nullopt;
        if (first) settled.mark = *value;
        else settled.also.push_back(*value);
        if (space == std::string_view::npos) return settled;
        text = text.substr(space + 1);
    }
}

std::optional<std::uint64_t> parse_call_id(std::string_view text) {
    const auto id = number(text);
    // Zero is never a valid call id.
    return id && *id > 0 ? id : std::nullopt;
}

CallBook::CallBook() = default;

CallBook::~CallBook() {
    // Requests still waiting are answered by their own end.
    std::vector<CallWaiter> waiting;
    // Waiters are moved out first so they are destroyed only after documents_ has been cleared.
    for (auto& [caller, document] : documents_)
        for (auto& [id, call] : document.calls)
            if (call.waiter) waiting.push_back(std::move(call.waiter));
    documents_.clear();
    waiting.clear();
}

// Finds or creates the caller's document and marks it most recently used. A new document past
// kMaxCallingDocumentsPerWebview for its view evicts the least recently used one with no running
// call; if every one has a running call, end() is returned and the caller is refused.
CallBook::Documents::iterator CallBook::document(const Caller& caller, DocumentId mailbox) {
    auto it = documents_.find(caller);
    if (it == documents_.end()) {
        std::size_t of_view = 0;
        auto idlest = documents_.end();
        for (auto d = documents_.begin(); d != documents_.end(); ++d) {
            if (d->first.webview != caller.webview) continue;
            ++of_view;
            const bool running = std::any_of(d->second.calls.begin(), d->second.calls.end(), [](const auto& c) {
                return c.second.state == Call::State::Running;
            });
            if (!running && (idlest == documents_.end() || d->second.used < idlest->second.used)) idlest = d;
        }
        if (of_view >= kMaxCallingDocumentsPerWebview) {
            if (idlest == documents_.end()) return documents_.end();
            drop(idlest);
        }
        it = documents_.try_emplace(caller).first;
        // A document the shell let go while it lived: what it had asked for never runs again.
        if (auto ended = ended_.find(caller); ended != ended_.end()) {
            it->second.mark = ended->second.mark;
            // Ids at or above the old mark come back as Lost so repeats get the kLost refusal; ids
            // below the mark stay settled by the mark.
            for (const std::uint64_t id : ended->second.ids) it->second.calls[id].state = Call::State::Lost;
            ended_ids_ -= ended->second.ids.size();
            ended_.erase(ended);
        }
    }
    // A zero mailbox keeps the one recorded earlier.
    if (mailbox) it->second.mailbox = mailbox;
    it->second.gone = false;
    it->second.used = ++uses_;
    return it;
}

// Unknown callers are ignored and the mark only ever rises. The map is ordered by id, so the loop
// stops at the mark. Example: mark 5 with calls 3 (Kept), 4 (Running) and 6 erases 3, keeps 4 so
// its finish still finds it, and leaves 6.
void CallBook::settled(const Caller& caller, const Settled& settled) {
    auto it = documents_.find(caller);
    if (it == documents_.end()) return;
    Document& document = it->second;
    document.mark = std::max(document.mark, settled.mark);
    for (auto call = document.calls.begin(); call != document.calls.end() && call->first < document.mark;) {
        if (call->second.state == Call::State::Running) {
            ++call;
            continue;
        }
        let_go(document, caller.webview, call->second, Call::State::Taken);
        call = document.calls.erase(call);
    }
    for (const std::uint64_t id : settled.also) {
        auto call = document.calls.find(id);
        // Extra ids release only kept answers; their entries stay as Taken so a repeated request
        // is told the call is settled.
        if (call != document.calls.end() && call->second.state == Call::State::Kept)
            let_go(document, caller.webview, call->second, Call::State::Taken);
    }
}

CallBook::Begun CallBook::begin(const Caller& caller, DocumentId mailbox, std::uint64_t id, CallWaiter waiter,
                                std::uint64_t now_ms) {
    // Expiring first keeps answers past their age from being replayed.
    expire(now_ms);
    auto it = document(caller, mailbox);
    if (it == documents_.end()) {
        refuse(waiter, kTooManyDocuments);
        return Begun::Refused;
    }
    Document& document = it->second;
    if (id < document.mark) {
        // Below the mark the page already has the answer, so the request ends with none.
        waiter(nullptr);
        return Begun::Settled;
    }
    auto found = document.calls.find(id);
    if (found == document.calls.end()) {
        if (document.calls.size() >= kMaxCallsPerDocument) {
            // What the page no longer asks for goes first.
            for (auto call = document.calls.begin(); call != document.calls.end();) {
                const auto state = call->second.state;
                call = state == Call::State::Taken || state == Call::State::Lost ? document.calls.erase(call)
                                                                                   : std::next(call);
            }
        }
        // Refused only when, even after purging Taken and Lost entries, every slot holds a running
        // or kept call.
        if (document.calls.size() >= kMaxCallsPerDocument) {
            refuse(waiter, kTooManyCalls);
            return Begun::Refused;
        }
        document.calls[id].waiter = std::move(waiter);
        return Begun::Run;
    }
    Call& call = found->second;
    switch (call.state) {
        case Call::State::Running: {
            // A repeated request takes over the wait; the earlier one is ended with no answer.
            CallWaiter earlier = std::exchange(call.waiter, std::move(waiter));
            if (earlier) earlier(nullptr);
            return Begun::Joined;
        }
        case Call::State::Kept: {
            // A copy is handed out so the answer stays kept for further repeats.
            const CallAnswer answer = call.answer;
            waiter(&answer);
            return Begun::Kept;
        }
        case Call::State::Taken:
            waiter(nullptr);
            return Begun::Settled;
        case Call::State::Lost:
            refuse(waiter, kLost);
            return Begun::Lost;
    }
    return Begun::Settled;
}

void CallBook::finish(const Caller& caller, std::uint64_t id, CallAnswer answer, std::uint64_t now_ms) {
    auto it = documents_.find(caller);
    if (it == documents_.end()) return;
    auto found = it->second.calls.find(id);
    // Unknown callers and calls not running are ignored, so a second answer for one id has no
    // effect.
    if (found == it->second.calls.end() || found->second.state != Call::State::Running) return;
    CallWaiter waiter = std::move(found->second.waiter);
    // Copied before the answer is moved into the book, because the waiter still needs it.
    const CallAnswer given = answer;
    if (it->second.gone) {
        found->second.state = Call::State::Lost;
        // For a document let go while the call ran, the answer is not kept; ending it may erase
        // the document now that this call is no longer running.
        end(it);
    } else {
        found->second.answer = std::move(answer);
        found->second.answered_at = now_ms;
        keep(it, id, found->second);
    }
    expire(now_ms);
    // The waiter runs last, once the book's state is complete.
    if (waiter) waiter(&given);
}

void CallBook::keep(Documents::iterator it, std::uint64_t id, Call& call) {
    const std::size_t size = call.answer.json ? call.answer.json->size() : 0;
    // Without room the answer is dropped and later repeats are told it is lost.
    if (!make_room(it, size)) {
        let_go(it->second, it->first.webview, call, Call::State::Lost);
        return;
    }
    call.state = Call::State::Kept;
    ++kept_calls_;
    it->second.kept += size;
    kept_[it->first.webview] += size;
    order_.push_back(Answered{it, id, call.answered_at});
    // Entries of answers that went early (the page took them) are swept now and then.
    if (order_.size() > 2 * kept_calls_ + 256)
        std::erase_if(order_, [this](const Answered& entry) { return !is_kept(entry); });
}

// An entry counts only while its call is still Kept with the same answer time.
bool CallBook::is_kept(const Answered& entry) const {
    const auto& calls = entry.document->second.calls;
    auto call = calls.find(entry.id);
    return call != calls.end() && call->second.state == Call::State::Kept && call->second.answered_at == entry.at;
}

void CallBook::let_go(Document& document, WebviewId webview, Call& call, Call::State state) {
    if (call.state == Call::State::Kept) {
        --kept_calls_;
        const std::size_t size = call.answer.json ? call.answer.json->size() : 0;
        document.kept -= size;
        auto view = kept_.find(webview);
        // A view's total is removed at zero, so kept_ only lists views holding answers.
        if (view != kept_.end() && (view->second -= size) == 0) kept_.erase(view);
    }
    call.answer = {};
    call.state = state;
}

bool CallBook::make_room(Documents::iterator it, std::size_t size) {
    // An answer larger than a document's whole allowance never fits, so nothing is evicted for it.
    if (size > kMaxKeptAnswerBytesPerDocument) return false;
    const WebviewId webview = it->first.webview;
    const auto document_full = [&] { return it->second.kept + size > kMaxKeptAnswerBytesPerDocument; };
    const auto full = [&] { return document_full() || kept_bytes(webview) + size > kMaxKeptAnswerBytesPerWebview; };
    for (auto entry = order_.begin(); entry != order_.end() && full();) {
        // The document's own oldest while it alone is over, else the web view's oldest.
        const bool ours = document_full() ? entry->document == it : entry->document->first.webview == webview;
        if (!ours) {
            ++entry;
            continue;
        }
        if (is_kept(*entry)) {
            Document& document = entry->document->second;
            let_go(document, webview, document.calls.find(entry->id)->second, Call::State::Lost);
        }
        entry = order_.erase(entry);
    }
    return !full();
}

void CallBook::expire(std::uint64_t now_ms) {
    // Stops at the first entry not yet due; stale entries passed on the way are just discarded.
    while (!order_.empty() && order_.front().at + kKeepAnswerMs <= now_ms) {
        const Answered entry = std::move(order_.front());
        order_.pop_front();
        if (!is_kept(entry)) continue;
        Document& document = entry.document->second;
        let_go(document, entry.document->first.webview, document.calls.find(entry.id)->second, Call::State::Lost);
    }
}

// Kept answers are released as Lost; a document with a running call stays as gone until its last
// running call finishes and finish ends it.
void CallBook::drop(Documents::iterator it) {
    Document& document = it->second;
    for (auto& [id, call] : document.calls)
        if (call.state == Call::State::Kept) let_go(document, it->first.webview, call, Call::State::Lost);
    document.gone = true;
    document.mailbox = 0;
    end(it);
}

void CallBook::end(Documents::iterator it) {
    const auto& calls = it->second.calls;
    if (std::any_of(calls.begin(), calls.end(),
                    [](const auto& c) { return c.second.state == Call::State::Running; }))
        return;
    Ended ended{it->second.mark, {}, ++ended_seq_};
    for (const auto& [id, call] : calls)
        if (id >= ended.mark) ended.ids.push_back(id);
    ended_ids_ += ended.ids.size();
    ended_order_.emplace_back(it->first, ended.seq);
    // A new record for the same caller replaces the old, so its id count is taken off the total
    // first.
    if (auto old = ended_.find(it->first); old != ended_.end()) ended_ids_ -= old->second.ids.size();
    ended_[it->first] = std::move(ended);
    erase(it);
    // Entries of documents that came back are swept now and then.
    if (ended_order_.size() > 2 * ended_.size() + 256)
        std::erase_if(ended_order_, [this](const auto& entry) {
            auto found = ended_.find(entry.first);
            // An entry is stale when its record was removed or replaced, told by a differing
            // sequence number.
            return found == ended_.end() || found->second.seq != entry.second;
        });
    // The oldest records go first until both the record count and the id total are within bounds.
    while (!ended_order_.empty() && (ended_.size() > kMaxEndedDocuments || ended_ids_ > kMaxEndedIds)) {
        const auto [caller, seq] = std::move(ended_order_.front());
        ended_order_.pop_front();
        auto oldest = ended_.find(caller);
        if (oldest == ended_.end() || oldest->second.seq != seq) continue;
        ended_ids_ -= oldest->second.ids.size();
        ended_.erase(oldest);
    }
}

void CallBook::erase(Documents::iterator it) {
    // Entries pointing at the document are removed first, since their iterators would dangle once
    // it is erased.
    std::erase_if(order_, [it](const Answered& entry) { return entry.document == it; });
    documents_.erase(it);
}

void CallBook::document_gone(PageTarget page) {
    // Document 0 names no document, so nothing is dropped.
    if (!page.document) return;
    for (auto it = documents_.begin(); it != documents_.end();) {
        // The next iterator is taken first because drop may erase the current one.
        auto next = std::next(it);
        if (it->first.webview == page.webview && it->second.mailbox == page.document) drop(it);
        it = next;
    }
}

void CallBook::webview_gone(WebviewId webview) {
    for (auto it = documents_.begin(); it != documents_.end();) {
        auto next = std::next(it);
        if (it->first.webview == webview) drop(it);
        it = next;
    }
}

std::size_t CallBook::kept_bytes() const {
    std::size_t total = 0;
    // Sums every view's kept bytes; the per-view overload below reads a single entry.
    for (const auto& [view, bytes] : kept_) total += bytes;
    return total;
}

std::size_t CallBook::kept_bytes(WebviewId webview) const {
    auto it = kept_.find(webview);
    return it == kept_.end() ? 0 : it->second;
}

}  // namespace shell::gtk
