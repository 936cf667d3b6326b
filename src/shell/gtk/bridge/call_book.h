#pragma once
// The bookkeeping of page calls, apart from the engine. The engine may end a call's request
// while its document stays (window.stop(), a link answered 204, a restart of its network
// process), before the shell got it or after; the page API then asks again under the same
// id. So the shell runs an id of a document once and keeps its answer until the page says
// it has it: a repeat of a running call takes the earlier request's place, a repeat of an
// answered one gets the kept answer.
//
// A document here is its web view, origin and secret together: an id of one document never
// reaches another's calls. Every request says what its document has settled: each id below
// a mark, and some above it. Those answers go; a request for an id below the mark is
// answered as settled, and one for an id whose answer had to go is told so: never run twice.
//
// What the book holds is counted in bytes with its overhead (entries, keys, ranges of ids,
// answer text) and bounded: 16 MiB per document and 64 MiB per web view, the oldest answers
// going first; an answer a minute at most; 4096 running calls and 4096 kept answers per
// document, 256 documents per web view. Answers the page has but has not named yet (it names
// 32 at a time) go with those bounds, never with a refusal. A document remembers the ids it was done
// with as ranges; past 512 ranges it raises a floor instead: what it asked below is done.
// Documents go with a new main document of their web view, the web view's end, or to make
// room for a newer one. Their mailbox's end does not take them: the shell lets a page go
// that may still live (frozen past the mailbox's grace, in the back-forward cache), which
// then asks again for the answers it did not get; they stay within the same bounds. What a
// gone document asked is remembered in 4 MiB for all (at least 16,000 documents), so a page
// whose document went is told its answers went instead of running them again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "shell/core/runtime.h"

namespace shell::gtk {

inline constexpr std::size_t kMaxHeldBytesPerDocument = 16u * 1024u * 1024u;
inline constexpr std::size_t kMaxHeldBytesPerWebview = 64u * 1024u * 1024u;
inline constexpr std::uint64_t kKeepAnswerMs = 60'000;
inline constexpr std::size_t kMaxCallsPerDocument = 4096;      // running
inline constexpr std::size_t kMaxKeptCallsPerDocument = 4096;  // answered, the oldest going first
inline constexpr std::size_t kMaxCallingDocumentsPerWebview = 256;
inline constexpr std::size_t kMaxDoneRangesPerDocument = 512;
inline constexpr std::size_t kMaxEndedBytes = 4u * 1024u * 1024u;
// The most settled ids above the mark one request may name (the page API names 32).
inline constexpr std::size_t kMaxSettledNamed = 64;

// What the book counts for each thing it holds, beyond the text in it: the nodes of its maps
// and indexes with the allocator's headers (bench/call_book compares them with the heap).
inline constexpr std::size_t kCallBytes = 320;      // a running or kept call
inline constexpr std::size_t kDocumentBytes = 768;  // a document, besides its origin and secret
inline constexpr std::size_t kRangeBytes = 64;      // a range of ids a document is done with
inline constexpr std::size_t kEndedBytes = 224;     // a gone document's record, besides its ranges
inline constexpr std::size_t kEndedRangeBytes = 16;
inline constexpr std::size_t kMaxEndedRanges = 8;   // a gone document's ranges; its floor rises past

// The bounds of a book: the program's are those above; a test shows each with a small book.
struct CallBookBounds {
    std::size_t held_bytes_per_document = kMaxHeldBytesPerDocument;
    std::size_t held_bytes_per_webview = kMaxHeldBytesPerWebview;
    std::size_t calls_per_document = kMaxCallsPerDocument;
    std::size_t kept_calls_per_document = kMaxKeptCallsPerDocument;
    std::size_t documents_per_webview = kMaxCallingDocumentsPerWebview;
    std::size_t done_ranges_per_document = kMaxDoneRangesPerDocument;
    std::size_t ended_bytes = kMaxEndedBytes;
};

// The document a call comes from.
struct Caller {
    WebviewId webview = 0;
    std::string origin;
    std::string secret;

    friend bool operator<(const Caller& a, const Caller& b) {
        return std::tie(a.webview, a.origin, a.secret) < std::tie(b.webview, b.origin, b.secret);
    }
    friend bool operator==(const Caller&, const Caller&) = default;
};

struct CallAnswer {
    bool ok = false;
    SharedText json;  // the JSON text of the value or of the error
};

// A request that waits for its call's answer. Null: no answer comes through this request (a
// later request of the same call took its place, or the page already settled the call).
using CallWaiter = std::function<void(const CallAnswer* answer)>;

// What a request says its document has settled: every id below `mark`, and `also`.
struct Settled {
    std::uint64_t mark = 0;
    std::vector<std::uint64_t> also;
};
// "MARK ID ID ..." in decimal, at most kMaxSettledNamed ids; absent when malformed.
std::optional<Settled> parse_settled(std::string_view text);
// A call id, decimal and above 0; absent when malformed.
std::optional<std::uint64_t> parse_call_id(std::string_view text);

// Ids as half-open ranges [first, end), kept apart and in order.
class IdRanges {
public:
    bool contains(std::uint64_t id) const;
    void insert(std::uint64_t id);
    // Forgets every id below `floor`.
    void drop_below(std::uint64_t floor);
    // Adds a range above every range held.
    void append(std::uint64_t first, std::uint64_t end);
    // Drops the lowest range; the end of it (0 when empty).
    std::uint64_t pop_lowest();
    std::size_t size() const { return ranges_.size(); }
    bool empty() const { return ranges_.empty(); }
    const std::map<std::uint64_t, std::uint64_t>& ranges() const { return ranges_; }

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;  // first -> end
};

class CallBook {
public:
    enum class Begun {
        Run,      // new: the caller runs it and calls finish() with its answer
        Joined,   // running: this request waits in the earlier one's place
        Kept,     // answered: this request got the kept answer
        Settled,  // the page settled it already: this request gets nothing
        Lost,     // its answer had to go: this request is told so
        Refused,  // too many calls or documents: this request is told so, nothing runs
    };

    explicit CallBook(const CallBookBounds& bounds = {});
    ~CallBook();
    CallBook(const CallBook&) = delete;
    CallBook& operator=(const CallBook&) = delete;

    // Forgets the answers the page has settled.
    void settled(const Caller& caller, const Settled& settled);
    // A request for call `id`. The waiter is answered now, or by finish() when the call runs or
    // is running.
    Begun begin(const Caller& caller, std::uint64_t id, CallWaiter waiter, std::uint64_t now_ms);
    // The answer of a call that begin() said to run: its waiter gets it, and it is kept.
    void finish(const Caller& caller, std::uint64_t id, CallAnswer answer, std::uint64_t now_ms);

    // Lets go of answers older than kKeepAnswerMs.
    void expire(std::uint64_t now_ms);
    // The documents of a web view are gone.
    void webview_gone(WebviewId webview);

    // The text of the answers kept.
    std::size_t kept_bytes() const;
    std::size_t kept_bytes(WebviewId webview) const;
    // Everything held for the documents of a web view, or for documents gone, with overhead.
    std::size_t held_bytes(WebviewId webview) const;
    std::size_t ended_bytes() const { return ended_bytes_; }
    bool holds_answers() const { return kept_calls_ > 0; }

private:
    struct Document;
    struct Answered {
        Document* document;
        std::uint64_t id;
    };
    // Kept answers in the order they were answered, oldest first: one list for each web view,
    // one for each document, each answer unlinked from both at once when it goes.
    using Answers = std::list<Answered>;
    struct Kept {
        CallAnswer answer;
        std::uint64_t at = 0;  // when it was answered
        Answers::iterator in_view;
        Answers::iterator in_document;
    };
    struct Document {
        const Caller* caller = nullptr;  // its key in documents_
        std::uint64_t mark = 0;   // the page settled every id below it
        std::uint64_t floor = 0;  // the book is done with every id below it that it does not hold
        std::map<std::uint64_t, CallWaiter> running;
        std::map<std::uint64_t, Kept> kept;
        Answers answers;
        IdRanges done;  // above the floor: their answers went
        std::size_t held = 0;
        std::size_t kept_text = 0;
        std::uint64_t used = 0;  // when it last began a call, to let the idlest go first
        bool gone = false;       // only its running calls are left
    };
    using Documents = std::map<Caller, Document>;
    struct View {
        std::size_t documents = 0;
        std::size_t held = 0;
        std::size_t kept_text = 0;
        std::map<std::uint64_t, Documents::iterator> idle;  // used -> document with nothing running
        Answers answers;
    };
    using Digest = std::array<unsigned char, 16>;
    // A gone document: what it asked above its mark is done (below `floor`, and `ranges`).
    struct Ended {
        std::uint64_t mark = 0;
        std::uint64_t floor = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        std::uint64_t seq = 0;
        std::size_t bytes() const { return kEndedBytes + ranges.size() * kEndedRangeBytes; }
    };

    static Digest digest_of(const Caller& caller);
    static std::size_t document_bytes(const Caller& caller);

    Documents::iterator document(const Caller& caller);
    void restore(Document& document);
    void touch(Documents::iterator it);
    void set_idle(Documents::iterator it, bool idle);
    View& view_of(const Document& document) { return views_[document.caller->webview]; }
    void add_held(Document& document, std::ptrdiff_t bytes);
    void mark_done(Document& document, std::uint64_t id);
    void raise_mark(Document& document, std::uint64_t mark);
    void keep(Document& document, std::uint64_t id, CallAnswer answer, std::uint64_t now_ms);
    // An answer goes: the page has it, or it had to go; either way its id never runs again.
    void let_go(Document& document, std::map<std::uint64_t, Kept>::iterator kept);
    // Makes room for `size` more bytes of the web view and of `own` (when not null), letting
    // the oldest answers go (its own while it alone is over); false when the running calls
    // alone leave no room.
    bool make_room(WebviewId webview, Document* own, std::size_t size);
    void drop(Documents::iterator it);
    // A gone document with nothing running leaves the book; what it asked is remembered.
    void end(Documents::iterator it);
    void remember(const Caller& caller, Ended ended);

    const CallBookBounds bounds_;
    Documents documents_;
    std::map<WebviewId, View> views_;
    std::size_t kept_calls_ = 0;
    std::uint64_t ended_seq_ = 0;
    std::uint64_t uses_ = 0;

    std::map<Digest, Ended> ended_;
    std::map<std::uint64_t, Digest> ended_order_;  // oldest first
    std::size_t ended_bytes_ = 0;
};

}  // namespace shell::gtk
