/*
 * Tracks, per web view and per document, which page calls are running, which answers are kept and
 * which call ids are done, within byte and count bounds. begin decides whether a call runs, joins
 * one already running, gets a kept answer or is refused; finish delivers the answer and may keep a
 * copy for a repeated request; settled learns what the page has, so kept answers and done ids can
 * go. Byte changes pass through add_held, and make_room frees the oldest kept answers. An ended
 * document leaves a record under its caller's digest that restore reads back.
 */
#include "shell/gtk/bridge/call_book.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

namespace shell::gtk {

namespace {

// Tells the request why no answer of its call comes.
void refuse(const CallWaiter& waiter, const char* text) {
    const CallAnswer answer{false, share_text(nlohmann::json(text).dump())};
    waiter(&answer);
}

constexpr const char* kLost = "the shell no longer holds the answer of this call";
constexpr const char* kTooManyCalls = "too many calls of this document await their answer";
constexpr const char* kTooManyDocuments = "too many documents of this web view await answers";

// The page API's ids are numbers of its script: none reaches this, and ranges end above any.
constexpr std::uint64_t kMaxCallId = (std::uint64_t{1} << 53) - 1;

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, anything that is not plain digits to the end (a sign, a space, "12a"),
    // and values above kMaxCallId or too large for 64 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > kMaxCallId)
        return std::nullopt;
    return value;
}

std::size_t text_size(const CallAnswer& answer) { return answer.json ? answer.json->size() : 0; }

}  // namespace

// Reads "mark id id ...": the first number is the mark and each later one is a settled id, at most
// kMaxSettledNamed of them; a double space, a trailing space or any bad number rejects the whole
// text.
std::optional<Settled> parse_settled(std::string_view text) {
    Settled settled;
    for (bool first = true;; first = false) {
        const auto space = text.find(' ');
        const auto value = number(text.substr(0, space));
        if (!value) return std::nullopt;
        if (first) settled.mark = *value;
        else if (settled.also.size() == kMaxSettledNamed) return std::nullopt;
        else settled.also.push_back(*value);
        if (space == std::string_view::npos) return settled;
        text = text.substr(space + 1);
    }
}

std::optional<std::uint64_t> parse_call_id(std::string_view text) {
    const auto id = number(text);
    // Call ids start at 1, so zero is refused.
    return id && *id > 0 ? id : std::nullopt;
}

// ---- IdRanges ----

bool IdRanges::contains(std::uint64_t id) const {
    // Ranges are half-open [first, end) keyed by first; the range starting at or below id holds it
    // when id is below that range's end.
    auto after = ranges_.upper_bound(id);
    return after != ranges_.begin() && id < std::prev(after)->second;
}

void IdRanges::insert(std::uint64_t id) {
    if (contains(id)) return;
    auto next = ranges_.upper_bound(id);
    const bool joins_next = next != ranges_.end() && next->first == id + 1;
    if (next != ranges_.begin()) {
        auto prev = std::prev(next);
        if (prev->second == id) {
            // Example: with [3,5) and [6,8), inserting 5 extends [3,5) to [3,8) and removes [6,8);
            // with [3,5) alone, it becomes [3,6).
            prev->second = joins_next ? next->second : id + 1;
            if (joins_next) ranges_.erase(next);
            return;
        }
    }
    if (joins_next) {
        // The range now starts one lower: its node moves, nothing is allocated.
        auto node = ranges_.extract(next);
        node.key() = id;
        ranges_.insert(std::move(node));
        return;
    }
    ranges_.emplace(id, id + 1);
}

// Adds the range as it stands, without merging, using a hint for ranges that come in rising order,
// as restore gives them.
void IdRanges::append(std::uint64_t first, std::uint64_t end) { ranges_.emplace_hint(ranges_.end(), first, end); }

void IdRanges::drop_below(std::uint64_t floor) {
    while (!ranges_.empty() && ranges_.begin()->second <= floor) ranges_.erase(ranges_.begin());
    // A range that reaches above the floor is cut to start at it, so [3,9) with a floor of 5
    // becomes [5,9).
    if (!ranges_.empty() && ranges_.begin()->first < floor) {
        auto node = ranges_.extract(ranges_.begin());
        node.key() = floor;
        ranges_.insert(std::move(node));
    }
}

// Returns the end of the lowest range, which is the first id it does not cover, or 0 when there
// are no ranges.
std::uint64_t IdRanges::pop_lowest() {
    if (ranges_.empty()) return 0;
    const std::uint64_t end = ranges_.begin()->second;
    ranges_.erase(ranges_.begin());
    return end;
}

// ---- CallBook ----

CallBook::CallBook(const CallBookBounds& bounds) : bounds_(bounds) {}

CallBook::~CallBook() {
    // Requests still waiting are answered by their own end.
    std::vector<CallWaiter> waiting;
    // The waiters are moved out so that they are destroyed only after both maps are emptied.
    for (auto& [caller, document] : documents_)
        for (auto& [id, waiter] : document.running) waiting.push_back(std::move(waiter));
    views_.clear();
    documents_.clear();
    waiting.clear();
}

CallBook::Digest CallBook::digest_of(const Caller& caller) {
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                    &g_checksum_free);
    const std::uint64_t webview = caller.webview;
    // The digest stands for the caller in ended_, so a record outlives its document without
    // keeping the origin or the secret.
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(&webview), sizeof webview);
    // The origin's end is marked: no split of the same bytes names another document.
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(caller.origin.c_str()),
                      static_cast<gssize>(caller.origin.size() + 1));
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(caller.secret.data()),
                      static_cast<gssize>(caller.secret.size()));
    std::array<guint8, 32> full{};
    gsize length = full.size();
    g_checksum_get_digest(checksum.get(), full.data(), &length);
    Digest digest{};
    std::memcpy(digest.data(), full.data(), digest.size());
    return digest;
}

std::size_t CallBook::document_bytes(const Caller& caller) {
    return kDocumentBytes + caller.origin.size() + caller.secret.size();
}

void CallBook::add_held(Document& document, std::ptrdiff_t bytes) {
    document.held = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(document.held) + bytes);
    std::size_t& view = view_of(document).held;
    view = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(view) + bytes);
}

void CallBook::set_idle(Documents::iterator it, bool idle) {
    View& view = view_of(it->second);
    // idle is keyed by last use, so its first entry is the least recently used idle document.
    if (idle) view.idle.emplace(it->second.used, it);
    else view.idle.erase(it->second.used);
}

void CallBook::touch(Documents::iterator it) {
    const bool idle = it->second.running.empty() && !it->second.gone;
    // used is the key in idle, so an idle entry is taken out before that key changes and put back
    // afterwards.
    if (idle) set_idle(it, false);
    it->second.used = ++uses_;
    if (idle) set_idle(it, true);
}

CallBook::Documents::iterator CallBook::document(const Caller& caller) {
    auto it = documents_.find(caller);
    if (it == documents_.end()) {
        // At the web view's document limit, its least recently used idle document is dropped; when
        // none is idle, the caller is refused.
        if (views_[caller.webview].documents >= bounds_.documents_per_webview) {
            const auto& idle = views_[caller.webview].idle;
            if (idle.empty()) return documents_.end();
            drop(idle.begin()->second);
        }
        // Its record, if it comes back, brings a few ranges along.
        if (!make_room(caller.webview, nullptr, document_bytes(caller) + kMaxEndedRanges * kRangeBytes)) {
            // views_[...] above created this view's entry, so it is removed again when the view
            // holds no documents.
            if (views_[caller.webview].documents == 0) views_.erase(caller.webview);
            return documents_.end();
        }
        it = documents_.try_emplace(caller).first;
        Document& document = it->second;
        document.caller = &it->first;
        ++view_of(document).documents;
        add_held(document, static_cast<std::ptrdiff_t>(document_bytes(caller)));
        document.used = ++uses_;
        set_idle(it, true);
        restore(document);
    }
    it->second.gone = false;  // a gone one has calls running, so it is not idle
    touch(it);
    return it;
}

// A document the shell let go while it lived: what it had asked for never runs again.
void CallBook::restore(Document& document) {
    if (ended_.empty()) return;
    auto found = ended_.find(digest_of(*document.caller));
    if (found == ended_.end()) return;
    document.mark = found->second.mark;
    document.floor = found->second.floor;
    for (const auto& [first, end] : found->second.ranges) document.done.append(first, end);
    add_held(document, static_cast<std::ptrdiff_t>(document.done.size() * kRangeBytes));
    ended_bytes_ -= found->second.bytes();
    ended_order_.erase(found->second.seq);
    ended_.erase(found);
}

void CallBook::mark_done(Document& document, std::uint64_t id) {
    // Ids below the mark or the floor are already covered and add no range.
    if (id < std::max(document.mark, document.floor)) return;
    const std::size_t before = document.done.size();
    document.done.insert(id);
    // insert changes the range count by -1 when it joins two ranges, by 0 when it extends one or
    // the id was already there, and by +1 when it starts a new range.
    std::ptrdiff_t ranges = static_cast<std::ptrdiff_t>(document.done.size()) - static_cast<std::ptrdiff_t>(before);
    // Too scattered: the lowest range and the ids below it are done, asked or not.
    if (document.done.size() > bounds_.done_ranges_per_document) {
        // Example with a bound of 2: [5,6) and [8,9) plus the id 11 make three ranges, so [5,6) is
        // popped and the floor becomes 6.
        document.floor = document.done.pop_lowest();
        --ranges;
    }
    add_held(document, ranges * static_cast<std::ptrdiff_t>(kRangeBytes));
}

void CallBook::raise_mark(Document& document, std::uint64_t mark) {
    if (mark <= document.mark) return;
    // The mark is raised before the letting go, so the mark_done inside let_go sees these ids
    // below it and adds no range.
    document.mark = mark;
    while (!document.kept.empty() && document.kept.begin()->first < mark) let_go(document, document.kept.begin());
    const std::size_t before = document.done.size();
    document.done.drop_below(mark);
    add_held(document, -static_cast<std::ptrdiff_t>((before - document.done.size()) * kRangeBytes));
}

void CallBook::settled(const Caller& caller, const Settled& settled) {
    // Settlements for a document the book does not hold are ignored.
    auto it = documents_.find(caller);
    if (it == documents_.end()) return;
    Document& document = it->second;
    raise_mark(document, settled.mark);
    for (const std::uint64_t id : settled.also) {
        if (auto kept = document.kept.find(id); kept != document.kept.end()) let_go(document, kept);
        // Settled without the shell's answer (its requests failed): a late request does not run it.
        else if (!document.running.contains(id)) mark_done(document, id);
    }
}

CallBook::Begun CallBook::begin(const Caller& caller, std::uint64_t id, CallWaiter waiter, std::uint64_t now_ms) {
    // Expired answers go first, which frees room before this call is counted.
    expire(now_ms);
    auto it = document(caller);
    if (it == documents_.end()) {
        refuse(waiter, kTooManyDocuments);
        return Begun::Refused;
    }
    Document& document = it->second;
    if (id < document.mark) {
        // Below the mark the call is settled, so the waiter gets null and nothing runs.
        waiter(nullptr);
        return Begun::Settled;
    }
    if (auto running = document.running.find(id); running != document.running.end()) {
        // A repeat of a running call takes over its waiter, and the earlier waiter gets null, so
        // only the latest request receives the answer.
        CallWaiter earlier = std::exchange(running->second, std::move(waiter));
        if (earlier) earlier(nullptr);
        return Begun::Joined;
    }
    if (auto kept = document.kept.find(id); kept != document.kept.end()) {
        // The kept answer is copied, and its entry stays for further repeats until the page
        // settles it or it expires.
        const CallAnswer answer = kept->second.answer;
        waiter(&answer);
        return Begun::Kept;
    }
    // The page settled it above its mark, or its answer had to go: the page is told so, which
    // it ignores when it has the answer.
    if (id < document.floor || document.done.contains(id)) {
        refuse(waiter, kLost);
        return Begun::Lost;
    }
    // Both the count of running calls and the byte bounds must allow the call, and make_room may
    // let go of kept answers to fit it.
    if (document.running.size() >= bounds_.calls_per_document || !make_room(caller.webview, &document, kCallBytes)) {
        refuse(waiter, kTooManyCalls);
        return Begun::Refused;
    }
    if (document.running.empty()) set_idle(it, false);
    document.running.emplace(id, std::move(waiter));
    add_held(document, static_cast<std::ptrdiff_t>(kCallBytes));
    return Begun::Run;
}

void CallBook::finish(const Caller& caller, std::uint64_t id, CallAnswer answer, std::uint64_t now_ms) {
    auto it = documents_.find(caller);
    if (it == documents_.end()) return;
    Document& document = it->second;
    auto running = document.running.find(id);
    // An answer for an unknown caller, or for a call that is not running, is dropped.
    if (running == document.running.end()) return;
    CallWaiter waiter = std::move(running->second);
    document.running.erase(running);
    add_held(document, -static_cast<std::ptrdiff_t>(kCallBytes));
    // given is copied before answer is moved into keep, so the waiter still receives it.
    const CallAnswer given = answer;
    if (document.gone) {
        // A gone document keeps no answers, only the id as done, and the last of its calls to
        // finish ends it.
        mark_done(document, id);
        if (document.running.empty()) end(it);
    } else {
        if (document.running.empty()) set_idle(it, true);
        // Settled below the mark while it ran (the page gave up on it): nothing to keep.
        if (id >= document.mark) keep(document, id, std::move(answer), now_ms);
    }
    expire(now_ms);
    // The waiter runs only after the book is updated and expired answers are gone.
    if (waiter) waiter(&given);
}

void CallBook::keep(Document& document, std::uint64_t id, CallAnswer answer, std::uint64_t now_ms) {
    const std::size_t text = text_size(answer);
    const std::size_t size = kCallBytes + text;
    // An answer larger than the document could ever hold is not kept, and its id is marked done so
    // that a repeat is told the answer is lost.
    if (size > bounds_.held_bytes_per_document - document_bytes(*document.caller) ||
        !make_room(document.caller->webview, &document, size)) {
        mark_done(document, id);
        return;
    }
    // Answers the page has and could not name yet go at last, the oldest first.
    if (document.kept.size() == bounds_.kept_calls_per_document)
        let_go(document, document.kept.find(document.answers.front().id));
    View& view = view_of(document);
    auto kept = document.kept.emplace(id, Kept{std::move(answer), now_ms, {}, {}}).first;
    // Both lists are in the order answers were kept, and the saved positions let let_go erase
    // entries without a search.
    kept->second.in_view = view.answers.insert(view.answers.end(), Answered{&document, id});
    kept->second.in_document = document.answers.insert(document.answers.end(), Answered{&document, id});
    document.kept_text += text;
    view.kept_text += text;
    ++kept_calls_;
    add_held(document, static_cast<std::ptrdiff_t>(size));
}

void CallBook::let_go(Document& document, std::map<std::uint64_t, Kept>::iterator kept) {
    View& view = view_of(document);
    const std::size_t text = text_size(kept->second.answer);
    const std::uint64_t id = kept->first;
    view.answers.erase(kept->second.in_view);
    document.answers.erase(kept->second.in_document);
    document.kept.erase(kept);
    document.kept_text -= text;
    view.kept_text -= text;
    --kept_calls_;
    add_held(document, -static_cast<std::ptrdiff_t>(kCallBytes + text));
    // The id is marked done so that a later request for it is told the answer is lost instead of
    // running again.
    mark_done(document, id);
}

bool CallBook::make_room(WebviewId webview, Document* own, std::size_t size) {
    View& view = views_[webview];
    const auto own_full = [&] { return own && own->held + size > bounds_.held_bytes_per_document; };
    const auto view_full = [&] { return view.held + size > bounds_.held_bytes_per_webview; };
    // Each answer that goes frees more than the range its id may add.
    static_assert(kCallBytes > kRangeBytes);
    // Each pass lets go of one answer and lowers held by at least kCallBytes - kRangeBytes, so the
    // loop either fits the size or runs out of answers.
    while (own_full() || view_full()) {
        // The document's own oldest while it alone is over, else the web view's oldest.
        const Answers& answers = own_full() ? own->answers : view.answers;
        if (answers.empty()) return false;
        Document& document = *answers.front().document;
        let_go(document, document.kept.find(answers.front().id));
    }
    return true;
}

void CallBook::expire(std::uint64_t now_ms) {
    for (auto& [webview, view] : views_) {
        while (!view.answers.empty()) {
            Document& document = *view.answers.front().document;
            auto kept = document.kept.find(view.answers.front().id);
            // Answers are checked in the order they were kept, and the first one not yet expired
            // ends this view's scan.
            if (kept->second.at + kKeepAnswerMs > now_ms) break;
            let_go(document, kept);
        }
    }
}

void CallBook::drop(Documents::iterator it) {
    Document& document = it->second;
    while (!document.kept.empty()) let_go(document, document.kept.begin());
    // An idle document leaves the idle index, while one with running calls was never in it.
    if (document.running.empty() && !document.gone) set_idle(it, false);
    document.gone = true;
    // With calls still running, the document ends when the last of them finishes.
    if (document.running.empty()) end(it);
}

void CallBook::end(Documents::iterator it) {
    const Document& document = it->second;
    Ended ended{document.mark, std::max(document.mark, document.floor), {}, 0};
    // A few ranges at most: below them, everything it might have asked is done.
    std::size_t skip = document.done.size() > kMaxEndedRanges ? document.done.size() - kMaxEndedRanges : 0;
    // Example: with five ranges and kMaxEndedRanges of 3, the two lowest are skipped and floor
    // becomes the end of the second, covering every id below it.
    for (const auto& [first, end] : document.done.ranges()) {
        if (skip > 0) {
            --skip;
            ended.floor = end;
        } else {
            ended.ranges.emplace_back(first, end);
        }
    }
    // Call ids start at 1, so a mark and floor of at most 1 with no ranges cover nothing, and no
    // record is kept.
    const bool asked = ended.mark > 1 || ended.floor > 1 || !ended.ranges.empty();
    // The caller is copied because it is the map key erased next.
    const Caller caller = it->first;
    View& view = views_[caller.webview];
    view.held -= document.held;
    documents_.erase(it);
    if (--view.documents == 0) views_.erase(caller.webview);
    if (asked) remember(caller, std::move(ended));
}

void CallBook::remember(const Caller& caller, Ended ended) {
    const Digest key = digest_of(caller);
    // A record already held for this digest is replaced, so each caller has at most one record.
    if (auto old = ended_.find(key); old != ended_.end()) {
        ended_bytes_ -= old->second.bytes();
        ended_order_.erase(old->second.seq);
        ended_.erase(old);
    }
    ended.seq = ++ended_seq_;
    ended_bytes_ += ended.bytes();
    ended_order_.emplace(ended.seq, key);
    ended_.emplace(key, std::move(ended));
    // The oldest records go first, by sequence, until the total fits; even the record just added
    // goes when it alone is too large.
    while (ended_bytes_ > bounds_.ended_bytes) {
        auto oldest = ended_.find(ended_order_.begin()->second);
        ended_bytes_ -= oldest->second.bytes();
        ended_.erase(oldest);
        ended_order_.erase(ended_order_.begin());
    }
}

void CallBook::webview_gone(WebviewId webview) {
    // Starting from an empty origin and secret finds this web view's first document, which relies
    // on callers being ordered by web view first.
    for (auto it = documents_.lower_bound(Caller{webview, {}, {}});
         it != documents_.end() && it->first.webview == webview;) {
        // next is taken before drop, because drop may erase it.
        auto next = std::next(it);
        drop(it);
        it = next;
    }
}

std::size_t CallBook::kept_bytes() const {
    std::size_t total = 0;
    // Only the answers' text counts here, not the fixed cost per call or per document.
    for (const auto& [webview, view] : views_) total += view.kept_text;
    return total;
}

std::size_t CallBook::kept_bytes(WebviewId webview) const {
    auto it = views_.find(webview);
    return it == views_.end() ? 0 : it->second.kept_text;
}

std::size_t CallBook::held_bytes(WebviewId webview) const {
    auto it = views_.find(webview);
    return it == views_.end() ? 0 : it->second.held;
}

}  // namespace shell::gtk
