// The mailboxes' bookkeeping without the engine: secrets and collector keys bound to a web
// view and origin, the room documents take, batches handed until the page names them as
// taken, what a document that goes fails.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/bridge/mailbox_book.h"

namespace shell::gtk {
namespace {

const std::string kSecret(32, 'a');
const std::string kOrigin = "http://localhost:3000";

// A document's collector has a key of its own.
MailboxOpener opener(const std::string& secret, Placement placement = Placement::Top) {
    return {secret, "key of " + secret, placement};
}

// The wall clock the book reads.
constexpr std::int64_t kNow = 1'700'000'000'000;

// A book whose bounds a few messages reach.
constexpr MailboxBookBounds kSmall{.queued_messages = 16, .batch_bytes = 8 * 1024};

struct Book {
    explicit Book(const MailboxBookBounds& bounds = {})
        : book([this](PageTarget page) { gone.push_back(page); }, [this] { return now; }, bounds) {}
    std::vector<PageTarget> gone;
    std::int64_t now = kNow;
    MailboxBook book;

    DocumentId open(WebviewId webview = 1, const std::string& secret = kSecret) {
        auto opened = book.open(webview, kOrigin, opener(secret));
        EXPECT_TRUE(opened.ok());
        return opened ? opened->first : 0;
    }
};

// What collects got: each batch as JSON, or null for a refusal.
struct Collected {
    std::vector<std::optional<nlohmann::json>> answers;
    std::vector<BatchText> texts;
    Collector collector() {
        return [this](BatchText batch) {
            texts.push_back(batch);
            answers.push_back(batch ? std::optional(nlohmann::json::parse(*batch)) : std::nullopt);
        };
    }
};

ChannelMessage message(std::uint64_t index, nlohmann::json body) { return ChannelMessage{7, index, std::move(body)}; }

nlohmann::json entry(std::uint64_t index, nlohmann::json body) {
    return {{"id", 7}, {"value", {{"index", index}, {"message", std::move(body)}}}};
}

TEST(MailboxBook, ASecretIsBoundToItsWebviewAndOrigin) {
    Book b;
    const DocumentId id = b.open(1);
    struct Case {
        WebviewId webview;
        std::string origin;
        bool resumes;
    };
    for (const Case& c : {Case{1, kOrigin, true}, Case{2, kOrigin, false}, Case{1, "http://127.0.0.1:3000", false}}) {
        SCOPED_TRACE(std::to_string(c.webview) + " " + c.origin);
        auto opened = b.book.open(c.webview, c.origin, opener(kSecret));
        ASSERT_EQ(opened.ok(), c.resumes);
        if (opened) EXPECT_EQ(*opened, std::pair(id, MailboxBook::Opened::Resumed));
        else EXPECT_EQ(opened.error(), "this mailbox belongs to another document");
        EXPECT_EQ(b.book.find(c.webview, c.origin, kSecret), c.resumes ? id : 0);
        EXPECT_EQ(b.book.find_collector(c.webview, opener(kSecret).collector), c.webview == 1 ? id : 0);
    }
    EXPECT_EQ(b.book.find(1, kOrigin, std::string(32, 'b')), 0u);
    // Collects name the collector's key, not the secret that calls carry.
    EXPECT_EQ(b.book.find_collector(1, kSecret), 0u);
}

// A collector key names one document: the same secret with another collector, or another
// secret with a key already held, is refused; the document keeps its key.
TEST(MailboxBook, ACollectorKeyBelongsToOneDocument) {
    Book b;
    const DocumentId id = b.open(1);
    const std::string other(32, 'b');
    for (const MailboxOpener& o : {MailboxOpener{kSecret, "key of " + other, Placement::Top},
                                   MailboxOpener{other, opener(kSecret).collector, Placement::Top}}) {
        SCOPED_TRACE(o.secret + " " + o.collector);
        auto opened = b.book.open(1, kOrigin, o);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), "this mailbox belongs to another document");
    }
    EXPECT_EQ(b.book.find_collector(1, opener(kSecret).collector), id);
    EXPECT_EQ(b.book.find_collector(1, "key of " + other), 0u);
}

// However many documents a stranger places in the web view, the site's own frames and its
// top document still get their mailboxes; the site's own frames leave room for the top.
TEST(MailboxBook, DocumentsPlacedByStrangersTakeOnlyARoomOfTheirOwn) {
    struct Case {
        const char* what;
        Placement filler;
        std::size_t admitted;  // of 300 fillers
        bool framed_fits;
        bool top_fits;
    };
    const Case cases[] = {
        {"a stranger's frames", Placement::PlacedByStranger, 16, true, true},
        {"the site's own frames", Placement::Framed, 255, false, true},
        {"tops", Placement::Top, 256, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Book b;
        std::size_t admitted = 0;
        for (int i = 0; i < 300; ++i) {
            auto opened = b.book.open(1, kOrigin, opener("filler " + std::to_string(i), c.filler));
            if (opened) ++admitted;
            else EXPECT_EQ(opened.error(), "too many mailboxes in this web view");
        }
        EXPECT_EQ(admitted, c.admitted);
        EXPECT_EQ(b.book.open(1, kOrigin, opener("framed", Placement::Framed)).ok(), c.framed_fits);
        EXPECT_EQ(b.book.open(1, kOrigin, opener("top", Placement::Top)).ok(), c.top_fits);
        // Another web view has room of its own.
        EXPECT_TRUE(b.book.open(2, kOrigin, opener("elsewhere", c.filler)).ok());
    }
}

// The page names the last batch it took; one it did not name comes again, whole.
TEST(MailboxBook, ABatchIsHandedAgainUntilThePageHasIt) {
    Book b;
    const DocumentId id = b.open();
    std::vector<bool> landed;
    for (int i = 0; i < 2; ++i)
        b.book.deliver({1, id}, message(i, "m" + std::to_string(i)), [&](bool ok) { landed.push_back(ok); });
    Collected c;
    b.book.collect(id, 0, c.collector());
    ASSERT_EQ(c.answers.size(), 1u);
    EXPECT_EQ(c.answers[0], nlohmann::json::array({1, kNow, entry(0, "m0"), entry(1, "m1")}));

    // That answer was lost: the page asks again naming no batch.
    b.book.collect(id, 0, c.collector());
    ASSERT_EQ(c.answers.size(), 2u);
    EXPECT_EQ(c.texts[1], c.texts[0]);
    EXPECT_TRUE(landed.empty());

    b.book.collect(id, 1, c.collector());
    EXPECT_EQ(landed, (std::vector<bool>{true, true}));
    EXPECT_EQ(c.answers.size(), 2u);  // waits for the next message
    b.book.deliver({1, id}, message(2, nlohmann::json{{"big", std::string(1000, 'x')}}), nullptr);
    ASSERT_EQ(c.answers.size(), 3u);
    EXPECT_EQ(c.answers[2], nlohmann::json::array({2, kNow, entry(2, {{"big", std::string(1000, 'x')}})}));
}

TEST(MailboxBook, AnEarlierWaitingCollectIsLetGoEmpty) {
    Book b;
    const DocumentId id = b.open();
    Collected first, second;
    b.book.collect(id, 0, first.collector());
    b.book.collect(id, 0, second.collector());
    ASSERT_EQ(first.answers.size(), 1u);
    EXPECT_EQ(first.answers[0], nlohmann::json::array({0, kNow}));
    b.book.deliver({1, id}, message(0, 1), nullptr);
    ASSERT_EQ(second.answers.size(), 1u);
    EXPECT_EQ(second.answers[0], nlohmann::json::array({1, kNow, entry(0, 1)}));
}

// Opened again with its secret, a document keeps what waits for it.
TEST(MailboxBook, AResumedDocumentKeepsItsQueueAndBatch) {
    Book b;
    const DocumentId id = b.open();
    b.book.deliver({1, id}, message(0, "a"), nullptr);
    Collected c;
    b.book.collect(id, 0, c.collector());
    b.book.deliver({1, id}, message(1, "b"), nullptr);
    EXPECT_EQ(b.open(), id);
    b.book.collect(id, 0, c.collector());
    b.book.collect(id, 1, c.collector());
    ASSERT_EQ(c.answers.size(), 3u);
    EXPECT_EQ(c.answers[1], c.answers[0]);
    EXPECT_EQ(c.answers[2], nlohmann::json::array({2, kNow, entry(1, "b")}));
    EXPECT_TRUE(b.gone.empty());
}

// The engine does not always tell a page that its open response ended: a collect does,
// the first one after the end that has nothing else to give. Later collects wait as usual:
// the page collects on while it opens again.
TEST(MailboxBook, ADetachedDocumentTellsItsCollectsToOpenAgainOnce) {
    Book b;
    const DocumentId id = b.open();
    Collected c;
    b.book.collect(id, 0, c.collector());
    b.book.detach(id);
    b.book.deliver({1, id}, message(0, "a"), nullptr);
    b.book.collect(id, 0, c.collector());
    b.book.collect(id, 1, c.collector());
    const nlohmann::json again = nlohmann::json::array({-1, kNow});
    EXPECT_EQ(c.answers, (std::vector<std::optional<nlohmann::json>>{
                             again, nlohmann::json::array({1, kNow, entry(0, "a")})}));
    b.book.deliver({1, id}, message(1, "b"), nullptr);
    ASSERT_EQ(c.answers.size(), 3u);
    EXPECT_EQ(c.answers[2], nlohmann::json::array({2, kNow, entry(1, "b")}));

    // Ended again: told again.
    EXPECT_EQ(b.open(), id);
    b.book.detach(id);
    b.book.collect(id, 2, c.collector());
    EXPECT_EQ(c.answers.back(), again);
    b.book.close(id);
}

// A detached document is judged by its collects: a stir says whether one came since the
// last, and lets a waiting one go empty so that a live collector asks again.
TEST(MailboxBook, StirsSayWhetherADocumentStillCollects) {
    Book b;
    const DocumentId id = b.open();
    Collected c;
    b.book.collect(id, 0, c.collector());
    b.book.detach(id);  // answers the waiting collect "[-1]"
    EXPECT_FALSE(b.book.stir(id));
    b.book.collect(id, 0, c.collector());
    EXPECT_EQ(c.answers.size(), 1u);  // waits
    EXPECT_TRUE(b.book.stir(id));
    ASSERT_EQ(c.answers.size(), 2u);
    EXPECT_EQ(c.answers[1], nlohmann::json::array({0, kNow}));
    EXPECT_FALSE(b.book.stir(id));
    b.book.collect(id, 0, c.collector());
    EXPECT_TRUE(b.book.stir(id));
    EXPECT_TRUE(b.gone.empty());

    b.book.close(id);
    EXPECT_FALSE(b.book.stir(id));
}

TEST(MailboxBook, ADocumentThatGoesFailsWhatItHoldsAndTakesNothingMore) {
    Book b;
    const DocumentId id = b.open(1);
    const DocumentId other = b.open(1, std::string(32, 'c'));
    std::vector<bool> landed;
    const auto record = [&](bool ok) { landed.push_back(ok); };
    b.book.deliver({1, id}, message(0, 0), record);
    Collected c;
    b.book.collect(id, 0, c.collector());
    b.book.deliver({1, id}, message(1, 1), record);
    Collected waiting;
    b.book.collect(other, 0, waiting.collector());

    b.book.close(id);
    b.book.close(other);
    EXPECT_EQ(landed, (std::vector<bool>{false, false}));
    EXPECT_EQ(waiting.answers, (std::vector<std::optional<nlohmann::json>>{std::nullopt}));
    EXPECT_EQ(b.gone, (std::vector<PageTarget>{{1, id}, {1, other}}));

    b.book.deliver({1, id}, message(2, 2), record);
    EXPECT_EQ(landed.back(), false);
    b.book.collect(id, 1, c.collector());
    EXPECT_EQ(c.answers.back(), std::nullopt);
    // The secret is free again, for a document of its own.
    EXPECT_NE(b.open(1), id);
}

TEST(MailboxBook, MessagesToAnotherWebviewOrBeyondTheQueueFailButAnEndNoticePasses) {
    Book b{kSmall};
    const DocumentId id = b.open(1);
    std::size_t failed = 0;
    const auto record = [&](bool ok) { failed += !ok; };
    b.book.deliver({2, id}, message(0, 0), record);
    EXPECT_EQ(failed, 1u);
    for (std::uint64_t i = 0; i <= kSmall.queued_messages; ++i) b.book.deliver({1, id}, message(i, 0), record);
    EXPECT_EQ(failed, 2u);
    b.book.deliver({1, id}, ChannelEnd{7, kSmall.queued_messages}, record);
    EXPECT_EQ(failed, 2u);
}

// A batch holds at least one message, and more only within its bytes. Each answer says until
// when it holds everything queued: the first message left's queueing, else the answer's time.
TEST(MailboxBook, ABatchStopsAtItsSizeAndSaysUntilWhenItHoldsEverything) {
    Collected c;  // outlives the book, which lets its last collect go
    Book b{kSmall};
    const DocumentId id = b.open();
    const std::string big(kSmall.batch_bytes * 5 / 8, 'x');
    for (int i = 0; i < 3; ++i) {
        b.now = kNow + i;
        b.book.deliver({1, id}, message(i, i == 1 ? nlohmann::json(1) : nlohmann::json(big)), nullptr);
    }
    b.now = kNow + 10;
    for (std::uint64_t taken = 0; taken < 3; ++taken) b.book.collect(id, taken, c.collector());
    ASSERT_EQ(c.answers.size(), 2u);
    EXPECT_EQ(c.answers[0], nlohmann::json::array({1, kNow + 2, entry(0, big), entry(1, 1)}));
    EXPECT_EQ(c.answers[1], nlohmann::json::array({2, kNow + 10, entry(2, big)}));
    // The last collect waits; let go empty, it says when.
    b.now = kNow + 20;
    EXPECT_TRUE(b.book.stir(id));
    EXPECT_EQ(c.answers.back(), nlohmann::json::array({0, kNow + 20}));
}

}  // namespace
}  // namespace shell::gtk
