#pragma once
// The bookkeeping of documents' mailboxes, apart from the engine: which document a secret
// names (bound to one web view and origin), the key its collector collects with, what is
// queued for it, and the batch it was handed last, kept until the page says it has it.
//
// A page collects its messages in numbered batches: `[seq, through, {"id": callback,
// "value": message}, ...]`, seq counting a document's batches from 1. Each collect names the
// last batch the page took; a batch it did not name is handed again, so a collect the engine
// dropped on the way loses nothing. Seq 0 holds nothing; -1 tells the page that its
// mailbox-open response ended, which the engine does not always tell the page itself.
// `through` (milliseconds since the epoch, as the page's Date.now()) says that every message
// queued before it is in this answer or an earlier one: should the shell let the document go
// after the page took it, the page knows since when it may have missed something.
//
// Collects do not pass the engine's network process: while the page collects, its document
// lives, whatever became of its open. So a detached document is judged by its collects.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/core/runtime.h"

namespace shell::gtk {

using BatchText = std::shared_ptr<const std::string>;
// Milliseconds since the epoch.
std::int64_t wall_clock_ms();
// Answers one collect, once; null when the shell does not (or no longer) know the mailbox.
using Collector = std::function<void(BatchText batch)>;

// Where a document sits in its web view, as its collector saw it. Documents placed by a
// document of an origin no grant admits have a small room of their own, so that however
// many of them a stranger frames, the site's own documents still find room; the top
// document always does.
enum class Placement { Top, Framed, PlacedByStranger };

// What a mailbox open names: the document's secret (its calls carry it), its collector's key
// (its collects carry it), and where it sits.
struct MailboxOpener {
    std::string secret;
    std::string collector;
    Placement placement = Placement::Top;
};

// Messages waiting for one document at most: a backstop only, the delivery budget (which
// charges each message its overhead) bounds them first.
inline constexpr std::size_t kMaxQueuedMessages = 1u << 18;
// What one batch carries at most, unless a single message is larger: what the engine and
// the page take in at once stays bounded.
inline constexpr std::size_t kMaxBatchBytes = 8u * 1024u * 1024u;

// The bounds of a book: the program's are those above; a test shows each with a small book.
struct MailboxBookBounds {
    std::size_t queued_messages = kMaxQueuedMessages;
    std::size_t batch_bytes = kMaxBatchBytes;
};

class MailboxBook {
public:
    enum class Opened { Fresh, Resumed };

    // `gone` hears of every document that is closed, after it is gone from the book; `clock`
    // reads the wall clock in milliseconds since the epoch.
    explicit MailboxBook(std::function<void(PageTarget)> gone, std::function<std::int64_t()> clock = wall_clock_ms,
                         const MailboxBookBounds& bounds = {});
    ~MailboxBook();
    MailboxBook(const MailboxBook&) = delete;
    MailboxBook& operator=(const MailboxBook&) = delete;

    // A mailbox open. A secret already known from the same web view and origin, with the same
    // collector, resumes its document with everything it holds; from another web view or
    // origin, or with another collector, it is refused, and so is a collector key that
    // another document holds.
    base::Result<std::pair<DocumentId, Opened>> open(WebviewId webview, const std::string& origin,
                                                     const MailboxOpener& opener);

    // The document that owns the secret, when it belongs to this web view and origin.
    DocumentId find(WebviewId webview, const std::string& origin, const std::string& secret) const;
    // The document whose collector has this key, when it belongs to this web view: the
    // collector's script messages carry no origin, so they may only collect.
    DocumentId find_collector(WebviewId webview, const std::string& key) const;
    std::vector<DocumentId> documents_of(WebviewId webview) const;

    void deliver(PageTarget page, PageMessage message, DeliveryDone done);

    // The page took every batch up to `taken` and asks for more: `collector` gets the batch
    // it has not taken, or the next one as soon as there is one.
    void collect(DocumentId document, std::uint64_t taken, Collector collector);

    // The document's mailbox-open response ended: until it opens again, the first collect
    // with nothing to hand is answered "[-1]" at once; later ones wait as usual.
    void detach(DocumentId document);
    // Whether the document's collector asked since the last stir (or its detachment); a
    // collect waiting is let go empty, so that a live collector asks again. False for a
    // document the book does not hold.
    bool stir(DocumentId document);

    // The document is gone: what it was handed or queued fails.
    void close(DocumentId document);

private:
    // One message as the page receives it, {"id": callback, "value": ...}, kept in three
    // pieces: the body between them is shared with the sender (one emit's payload for all
    // its listeners, a capture frame) until a batch is written.
    struct Queued {
        std::string head;
        SharedText body;  // null for a message without one
        std::string_view tail;
        DeliveryDone done;
        std::int64_t at = 0;  // when it was queued

        std::size_t size() const { return head.size() + (body ? body->size() : 0) + tail.size(); }
    };
    static Queued queued(PageMessage message, DeliveryDone done, std::int64_t at);
    // An answer that holds no message: seq 0 (nothing queued) or -1 (open again).
    BatchText bare(int seq) const;
    struct Handed {
        std::uint64_t seq = 0;
        BatchText text;
        std::vector<DeliveryDone> dones;
    };
    struct Document {
        WebviewId webview = 0;
        std::string origin;
        std::string secret;
        std::string collector;
        Placement placement = Placement::Top;
        std::deque<Queued> queue;
        std::optional<Handed> handed;
        Collector waiting;
        std::uint64_t batches = 0;
        bool detached = false;
        bool told = false;   // a collect answered "[-1]" since it was detached
        bool asked = false;  // a collect came since the last stir
    };

    void hand(Document& document, Collector collector);
    // Moves out the completions of what the document was handed, then of what it queued.
    static void take_held(Document& document, std::vector<DeliveryDone>& dones);

    std::function<void(PageTarget)> gone_;
    std::function<std::int64_t()> clock_;
    const MailboxBookBounds bounds_;
    std::map<DocumentId, Document> documents_;
    DocumentId next_document_ = 1;
};

}  // namespace shell::gtk
