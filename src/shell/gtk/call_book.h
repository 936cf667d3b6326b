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
// Kept answers are bounded: 16 MiB per document, 64 MiB per web view (the oldest go first),
// a minute each; 4096 calls per document that the page has not settled, 256 documents per
// web view. They go with their document: its mailbox's end, a new main document of its web
// view, the web view's end. A call still running then is answered all the same. The ids a
// gone document had asked for are remembered a while longer (1024 documents, 65536 ids in
// all): a page the shell let go while it lived may ask again, and is told its answer went.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "shell/core/runtime.h"

namespace shell::gtk {

inline constexpr std::size_t kMaxKeptAnswerBytesPerDocument = 16u * 1024u * 1024u;
inline constexpr std::size_t kMaxKeptAnswerBytesPerWebview = 64u * 1024u * 1024u;
inline constexpr std::uint64_t kKeepAnswerMs = 60'000;
inline constexpr std::size_t kMaxCallsPerDocument = 4096;
inline constexpr std::size_t kMaxCallingDocumentsPerWebview = 256;
inline constexpr std::size_t kMaxEndedDocuments = 1024;
inline constexpr std::size_t kMaxEndedIds = 65536;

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
// "MARK ID ID ..." in decimal; absent when malformed.
std::optional<Settled> parse_settled(std::string_view text);
// A call id, decimal and above 0; absent when malformed.
std::optional<std::uint64_t> parse_call_id(std::string_view text);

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

    CallBook();
    ~CallBook();
    CallBook(const CallBook&) = delete;
    CallBook& operator=(const CallBook&) = delete;

    // Forgets the answers the page has settled.
    void settled(const Caller& caller, const Settled& settled);
    // A request for call `id`; `mailbox` is the document's mailbox when it has one (else 0).
    // The waiter is answered now, or by finish() when the call runs or is running.
    Begun begin(const Caller& caller, DocumentId mailbox, std::uint64_t id, CallWaiter waiter, std::uint64_t now_ms);
    // The answer of a call that begin() said to run: its waiter gets it, and it is kept.
    void finish(const Caller& caller, std::uint64_t id, CallAnswer answer, std::uint64_t now_ms);

    // Lets go of answers older than kKeepAnswerMs.
    void expire(std::uint64_t now_ms);
    // The documents of a mailbox, or of a web view, are gone.
    void document_gone(PageTarget page);
    void webview_gone(WebviewId webview);

    std::size_t kept_bytes() const;
    std::size_t kept_bytes(WebviewId webview) const;

private:
    struct Call {
        enum class State { Running, Kept, Taken, Lost } state = State::Running;
        CallWaiter waiter;  // while running
        CallAnswer answer;  // while kept
        std::uint64_t answered_at = 0;
    };
    struct Document {
        DocumentId mailbox = 0;
        std::uint64_t mark = 0;  // every id below it is settled
        std::map<std::uint64_t, Call> calls;
        std::size_t kept = 0;
        std::uint64_t used = 0;  // when it last began a call, to let the longest idle go first
        bool gone = false;       // only its running calls are left
    };
    using Documents = std::map<Caller, Document>;

    Documents::iterator document(const Caller& caller, DocumentId mailbox);
    void drop(Documents::iterator it);
    // A gone document with nothing running leaves the book; its ids are remembered.
    void end(Documents::iterator it);
    void erase(Documents::iterator it);
    void keep(Documents::iterator it, std::uint64_t id, Call& call);
    void let_go(Document& document, WebviewId webview, Call& call, Call::State state);
    // Makes room for `size` kept bytes in the document and its web view, oldest answers first.
    bool make_room(Documents::iterator it, std::size_t size);

    Documents documents_;
    std::map<WebviewId, std::size_t> kept_;
    // Kept answers in the order they were answered, for their end; an entry whose answer
    // already went is skipped. A document's entries go before the document does.
    struct Answered {
        Documents::iterator document;
        std::uint64_t id;
        std::uint64_t at;
    };
    bool is_kept(const Answered& entry) const;
    std::deque<Answered> order_;
    std::size_t kept_calls_ = 0;
    std::uint64_t uses_ = 0;

    // Documents that left the book: the ids they had asked for above their mark.
    struct Ended {
        std::uint64_t mark = 0;
        std::vector<std::uint64_t> ids;
        std::uint64_t seq = 0;  // its place in ended_order_
    };
    std::map<Caller, Ended> ended_;
    std::deque<std::pair<Caller, std::uint64_t>> ended_order_;  // oldest first; stale entries skipped
    std::size_t ended_ids_ = 0;
    std::uint64_t ended_seq_ = 0;
};

}  // namespace shell::gtk
