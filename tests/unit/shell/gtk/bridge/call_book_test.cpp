// The shell's keeping of call answers without the engine: an id runs once however often its
// page asks, answers stay until the page has them, within their bounds, and go with their
// document.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/bridge/call_book.h"

namespace shell::gtk {
namespace {

const Caller kCaller{1, "http://localhost:3000", std::string(32, 'a')};

// What one request was answered: nothing yet, null (no answer through it), or an answer.
struct Request {
    bool answered = false;
    std::optional<CallAnswer> answer;
    CallWaiter waiter() {
        return [this](const CallAnswer* a) {
            EXPECT_FALSE(answered) << "a request is answered once";
            answered = true;
            if (a) answer = *a;
        };
    }
    std::string text() const { return answer && answer->json ? *answer->json : "<none>"; }
};

CallAnswer ok(std::string json) { return CallAnswer{true, share_text(std::move(json))}; }
CallAnswer of_size(std::size_t bytes) { return ok(std::string(bytes, 'x')); }
constexpr std::size_t kKiB = 1024;

// A book whose bounds a few hundred calls reach, in the program's proportions (a document
// a quarter of its web view); bench/call_book fills the program's own.
constexpr CallBookBounds kSmall{
    .held_bytes_per_document = 16 * kKiB,
    .held_bytes_per_webview = 64 * kKiB,
    .calls_per_document = 32,
    .kept_calls_per_document = 32,
    .documents_per_webview = 16,
    .done_ranges_per_document = 8,
    .ended_bytes = 4 * kKiB,
};

TEST(CallBook, ARepeatedIdRunsOnceAndEveryLaterRequestGetsItsAnswer) {
    CallBook book;
    Request first, second, third;
    EXPECT_EQ(book.begin(kCaller, 5, first.waiter(), 0), CallBook::Begun::Run);
    // The page asked again while it ran: the new request waits in the first one's place.
    EXPECT_EQ(book.begin(kCaller, 5, second.waiter(), 1), CallBook::Begun::Joined);
    EXPECT_TRUE(first.answered);
    EXPECT_FALSE(first.answer);
    book.finish(kCaller, 5, ok("\"done\""), 2);
    EXPECT_EQ(second.text(), "\"done\"");
    EXPECT_TRUE(second.answer->ok);
    EXPECT_EQ(book.begin(kCaller, 5, third.waiter(), 3), CallBook::Begun::Kept);
    EXPECT_EQ(third.answer->json, second.answer->json) << "the kept text itself, not a copy";
    // A failure is kept the same way.
    Request failing, again;
    ASSERT_EQ(book.begin(kCaller, 6, failing.waiter(), 4), CallBook::Begun::Run);
    book.finish(kCaller, 6, CallAnswer{false, share_text("\"refused\"")}, 4);
    EXPECT_EQ(book.begin(kCaller, 6, again.waiter(), 5), CallBook::Begun::Kept);
    EXPECT_FALSE(again.answer->ok);
    EXPECT_EQ(again.text(), "\"refused\"");
}

// The same id from another web view, origin or secret is another document's call.
TEST(CallBook, AnIdNamesACallOfItsOwnDocumentOnly) {
    CallBook book;
    Request asked;
    ASSERT_EQ(book.begin(kCaller, 1, asked.waiter(), 0), CallBook::Begun::Run);
    book.finish(kCaller, 1, ok("\"secret answer\""), 0);
    for (const Caller& other : {Caller{2, kCaller.origin, kCaller.secret},
                                Caller{1, "http://127.0.0.1:3000", kCaller.secret},
                                Caller{1, kCaller.origin, std::string(32, 'b')}}) {
        SCOPED_TRACE(std::to_string(other.webview) + " " + other.origin + " " + other.secret);
        Request request;
        EXPECT_EQ(book.begin(other, 1, request.waiter(), 1), CallBook::Begun::Run);
        EXPECT_FALSE(request.answered);
    }
}

TEST(CallBook, WhatThePageSettledGoesAndIsNeverRunAgain) {
    CallBook book;
    std::vector<Request> requests(6);
    for (std::uint64_t id = 1; id <= 5; ++id) {
        ASSERT_EQ(book.begin(kCaller, id, requests[id].waiter(), 0), CallBook::Begun::Run);
        book.finish(kCaller, id, of_size(100), 0);
    }
    EXPECT_EQ(book.kept_bytes(1), 500u);
    // Every id below 3, and 5.
    book.settled(kCaller, *parse_settled("3 5"));
    EXPECT_EQ(book.kept_bytes(1), 200u);
    struct Case {
        std::uint64_t id;
        CallBook::Begun begun;
    };
    // Settled above the mark, 5 is remembered among the ids whose answers went: the page,
    // which has the answer, ignores what a late request of it is told.
    for (const Case& c : {Case{1, CallBook::Begun::Settled}, Case{2, CallBook::Begun::Settled},
                          Case{3, CallBook::Begun::Kept}, Case{5, CallBook::Begun::Lost},
                          Case{6, CallBook::Begun::Run}}) {
        SCOPED_TRACE(c.id);
        Request request;
        EXPECT_EQ(book.begin(kCaller, c.id, request.waiter(), 1), c.begun);
        EXPECT_EQ(request.answered, c.begun != CallBook::Begun::Run);
        EXPECT_EQ(bool(request.answer), c.begun == CallBook::Begun::Kept || c.begun == CallBook::Begun::Lost);
    }
}

TEST(CallBook, SettledAndCallIdsParseOnlyWhenWellFormed) {
    const auto settled = parse_settled("7 9 12");
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->mark, 7u);
    EXPECT_EQ(settled->also, (std::vector<std::uint64_t>{9, 12}));
    std::string too_many = "7";
    for (std::size_t i = 0; i <= kMaxSettledNamed; ++i) too_many += " 9";
    for (const std::string& bad : {std::string(""), std::string(" "), std::string("7 "), std::string("7  9"),
                                   std::string("x"), std::string("-1"), std::string("7 9x"),
                                   std::string("99999999999999999999"), too_many}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_settled(bad));
    }
    EXPECT_EQ(parse_call_id("42"), 42u);
    for (const char* bad : {"", "0", "-3", "4 2", "0x10"}) EXPECT_FALSE(parse_call_id(bad)) << bad;
}

// Answers the page never takes are held within their bounds; a call whose answer had to go
// is not run again: its page is told so.
TEST(CallBook, KeptAnswersAreBoundedInBytesAndTime) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;  // of the answers of calls 1, 2, ... each of its own document when `spread`
        bool spread;
        std::uint64_t asked_at;
        std::vector<bool> kept;
    };
    const Case cases[] = {
        {"within the budgets", {4 * kKiB, 4 * kKiB}, false, 1, {true, true}},
        {"a document's budget", {6 * kKiB, 6 * kKiB, 6 * kKiB}, false, 1, {false, true, true}},
        {"an answer larger than a document's budget", {17 * kKiB, 1}, false, 1, {false, true}},
        {"a web view's budget", {14 * kKiB, 14 * kKiB, 14 * kKiB, 14 * kKiB, 14 * kKiB}, true, 1,
         {false, true, true, true, true}},
        {"a minute", {10, 10}, false, kKeepAnswerMs, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallBook book{kSmall};
        std::vector<Request> requests(c.sizes.size());
        const auto caller = [&](std::size_t i) {
            return c.spread ? Caller{1, kCaller.origin, std::string(32, static_cast<char>('a' + i))} : kCaller;
        };
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            ASSERT_EQ(book.begin(caller(i), i + 1, requests[i].waiter(), 0), CallBook::Begun::Run);
            book.finish(caller(i), i + 1, of_size(c.sizes[i]), 0);
            EXPECT_EQ(requests[i].answer->json->size(), c.sizes[i]) << "the first request gets it whatever is kept";
        }
        EXPECT_LE(book.kept_bytes(1), kSmall.held_bytes_per_webview);
        book.expire(c.asked_at);
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            SCOPED_TRACE(i + 1);
            Request again;
            EXPECT_EQ(book.begin(caller(i), i + 1, again.waiter(), c.asked_at),
                      c.kept[i] ? CallBook::Begun::Kept : CallBook::Begun::Lost);
            ASSERT_TRUE(again.answer);
            EXPECT_EQ(again.answer->ok, c.kept[i]);
            if (!c.kept[i]) {
                EXPECT_EQ(again.text(), "\"the shell no longer holds the answer of this call\"");
            }
        }
    }
}

TEST(CallBook, ADocumentCannotHoldMoreCallsThanItsBound) {
    CallBook book{kSmall};
    std::vector<Request> requests(kSmall.calls_per_document + 1);
    for (std::size_t i = 0; i < kSmall.calls_per_document; ++i)
        ASSERT_EQ(book.begin(kCaller, i + 1, requests[i].waiter(), 0), CallBook::Begun::Run);
    Request over;
    EXPECT_EQ(book.begin(kCaller, kSmall.calls_per_document + 1, over.waiter(), 0), CallBook::Begun::Refused);
    EXPECT_EQ(over.text(), "\"too many calls of this document await their answer\"");
    // Once the page has settled some, there is room again.
    for (std::size_t i = 0; i < 10; ++i) book.finish(kCaller, i + 1, ok("1"), 0);
    book.settled(kCaller, Settled{11, {}});
    Request later;
    EXPECT_EQ(book.begin(kCaller, kSmall.calls_per_document + 1, later.waiter(), 0), CallBook::Begun::Run);
}

// Kept answers go with their document; a call still running when it goes is answered all
// the same, and nothing of it is kept.
// Kept answers go when their web view commits another document or closes; a document whose
// mailbox ended is not gone from the book (the page may live on, and ask again).
TEST(CallBook, KeptAnswersGoWithTheirWebview) {
    CallBook book;
    const Caller other{2, kCaller.origin, std::string(32, 'b')};
    Request answered, running, elsewhere;
    ASSERT_EQ(book.begin(kCaller, 1, answered.waiter(), 0), CallBook::Begun::Run);
    book.finish(kCaller, 1, of_size(100), 0);
    ASSERT_EQ(book.begin(kCaller, 2, running.waiter(), 0), CallBook::Begun::Run);
    ASSERT_EQ(book.begin(other, 1, elsewhere.waiter(), 0), CallBook::Begun::Run);
    book.finish(other, 1, of_size(50), 0);

    book.webview_gone(1);
    EXPECT_EQ(book.kept_bytes(1), 0u);
    EXPECT_EQ(book.kept_bytes(2), 50u) << "another web view's document stays";
    book.finish(kCaller, 2, ok("\"late\""), 1);
    EXPECT_EQ(running.text(), "\"late\"");
    EXPECT_EQ(book.kept_bytes(), 50u);

    // Should its page ask again, what it had asked for never runs twice.
    Request repeat_answered, repeat_running, fresh;
    EXPECT_EQ(book.begin(kCaller, 1, repeat_answered.waiter(), 2), CallBook::Begun::Lost);
    EXPECT_EQ(book.begin(kCaller, 2, repeat_running.waiter(), 2), CallBook::Begun::Lost);
    EXPECT_FALSE(repeat_running.answer->ok);
    EXPECT_EQ(book.begin(kCaller, 3, fresh.waiter(), 2), CallBook::Begun::Run);
}

TEST(CallBook, TheIdlestDocumentMakesRoomForANewOne) {
    CallBook book{kSmall};
    std::vector<Request> requests(kSmall.documents_per_webview + 1);
    const auto caller = [](std::size_t i) {
        return Caller{1, kCaller.origin, std::to_string(i) + std::string(32, 's')};
    };
    for (std::size_t i = 0; i < kSmall.documents_per_webview; ++i) {
        ASSERT_EQ(book.begin(caller(i), 1, requests[i].waiter(), 0), CallBook::Begun::Run);
        if (i > 0) book.finish(caller(i), 1, of_size(1), 0);
    }
    // The first still runs its call, so the second, idlest of the rest, goes.
    Request newcomer;
    EXPECT_EQ(book.begin(caller(kSmall.documents_per_webview), 1, newcomer.waiter(), 0), CallBook::Begun::Run);
    EXPECT_EQ(book.kept_bytes(1), kSmall.documents_per_webview - 2);
    Request first;
    EXPECT_EQ(book.begin(caller(0), 1, first.waiter(), 0), CallBook::Begun::Joined);
    Request evicted;
    EXPECT_EQ(book.begin(caller(1), 1, evicted.waiter(), 0), CallBook::Begun::Lost) << "never run twice";
}

Caller document_no(std::size_t i, WebviewId webview = 1) {
    return Caller{webview, kCaller.origin, std::to_string(i) + std::string(32, 'd')};
}

// How many gone documents that asked one call each the book remembers beside one of the
// most ranges.
constexpr std::size_t kEndedRoom =
    (kSmall.ended_bytes - kEndedBytes - kMaxEndedRanges * kEndedRangeBytes) / (kEndedBytes + kEndedRangeBytes);

// Runs call `id` of `caller` and answers it.
void answered(CallBook& book, const Caller& caller, std::uint64_t id, std::uint64_t now = 0,
              std::size_t bytes = 8) {
    Request request;
    ASSERT_EQ(book.begin(caller, id, request.waiter(), now), CallBook::Begun::Run) << id;
    book.finish(caller, id, of_size(bytes), now);
}

// Whatever the book had to let go, an id that ran is never run again while its document
// lives: a request for it is told its answer went (or, below the mark, that it is settled).
// Each case starts from a document whose id 2 the page settled above its mark (the answer of
// 1 has not reached it) and whose id 3 was answered but never taken.
TEST(CallBook, AnIdThatRanNeverRunsAgainWhateverTheBookLetGo) {
    struct Case {
        const char* name;
        std::uint64_t asked_at;
        void (*let_go)(CallBook&);
    };
    const Case cases[] = {
        {"the document reached its most calls, and their answers went",
         kKeepAnswerMs,
         [](CallBook& b) {
             std::vector<Request> requests(kSmall.calls_per_document);
             for (std::uint64_t id = 4; id < 4 + kSmall.calls_per_document; ++id)
                 b.begin(kCaller, id, requests[id - 4].waiter(), 0);
             for (std::uint64_t id = 4; id < 4 + kSmall.calls_per_document; ++id) b.finish(kCaller, id, ok("1"), 0);
             b.expire(kKeepAnswerMs);
             Request later;
             EXPECT_EQ(b.begin(kCaller, 5 * kSmall.calls_per_document, later.waiter(), kKeepAnswerMs),
                       CallBook::Begun::Run);
         }},
        {"other documents pushed it out, then many ended",
         1,
         [](CallBook& b) {
             for (std::size_t i = 0; i < kSmall.documents_per_webview; ++i) answered(b, document_no(i), 1);
             for (std::size_t i = 0; i < kEndedRoom; ++i) {
                 answered(b, document_no(i, 2), 1);
                 b.webview_gone(2);
             }
         }},
        {"its web view committed another document, then as many more ended as the book remembers beside it",
         1,
         [](CallBook& b) {
             b.webview_gone(1);
             for (std::size_t i = 0; i < kEndedRoom; ++i) {
                 answered(b, document_no(i, 2), 1);
                 b.webview_gone(2);
             }
         }},
        {"a minute passed", kKeepAnswerMs, [](CallBook&) {}},
        {"other documents' answers filled the web view's bytes",
         1,
         [](CallBook& b) {
             for (std::size_t i = 0; i < 5; ++i) answered(b, document_no(i), 1, 0, 14 * kKiB);
         }},
        {"its ids were too scattered to keep apart",
         1,
         [](CallBook& b) {
             for (std::uint64_t id = 10; id < 10 + 4 * kSmall.done_ranges_per_document; id += 2) {
                 answered(b, kCaller, id);
                 b.settled(kCaller, Settled{1, {id}});
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallBook book{kSmall};
        answered(book, kCaller, 1);
        answered(book, kCaller, 2);
        answered(book, kCaller, 3);
        book.settled(kCaller, Settled{1, {2}});
        c.let_go(book);
        // The page asks again as it would (its settled ids named with every request).
        for (const std::uint64_t id : {1, 2, 3}) {
            SCOPED_TRACE(id);
            Request again;
            book.settled(kCaller, Settled{1, {2}});
            const auto begun = book.begin(kCaller, id, again.waiter(), c.asked_at);
            EXPECT_NE(begun, CallBook::Begun::Run) << "it ran twice";
            if (id != 2 && begun != CallBook::Begun::Run) {
                EXPECT_TRUE(again.answer);
                EXPECT_EQ(again.answer && again.answer->ok, begun == CallBook::Begun::Kept) << again.text();
            }
        }
    }
}

// A page API that keeps at most 1,024 calls out and names its settled calls as it does (a
// mark and at most 32 ids a request) is never refused, even while its first call runs on and
// holds its mark down: answers it has but could not name yet go with the book's bounds.
TEST(CallBook, AWellBehavedPageIsNeverRefused) {
    CallBook book;
    Request first;
    ASSERT_EQ(book.begin(kCaller, 1, first.waiter(), 0), CallBook::Begun::Run);
    std::vector<std::uint64_t> named;
    std::size_t refused = 0;
    std::deque<std::uint64_t> out;
    for (std::uint64_t id = 2; id <= 20'001; ++id) {
        if (out.size() == 1024) {
            // A batch of answers arrives between two requests: the page names 32 of them.
            for (int i = 0; i < 512; ++i, out.pop_front()) {
                book.finish(kCaller, out.front(), ok("\"an answer\""), id);
                if (named.size() < 32) named.push_back(out.front());
            }
        }
        book.settled(kCaller, Settled{1, std::exchange(named, {})});
        const auto begun = book.begin(kCaller, id, [](const CallAnswer*) {}, id);
        refused += begun == CallBook::Begun::Refused;
        if (begun == CallBook::Begun::Run) out.push_back(id);
    }
    EXPECT_EQ(refused, 0u);
}

// What the book holds, counted with its entries, keys and ranges, stays within its bounds
// however a page fills it; the count is more than the answers' text. (bench/call_book fills
// the program's book these ways and puts its count against the heap.)
TEST(CallBook, WhatTheBookHoldsStaysWithinItsBytes) {
    constexpr std::size_t kDocuments = kSmall.documents_per_webview;
    constexpr std::size_t kCalls = kSmall.calls_per_document;
    struct Case {
        const char* name;
        void (*fill)(CallBook&);
        std::size_t at_least;  // what the entries alone cost
    };
    const Case cases[] = {
        {"every document with its most small answers, never taken",
         [](CallBook& b) {
             for (std::size_t d = 0; d < kDocuments; ++d)
                 for (std::uint64_t id = 1; id <= kCalls; ++id) answered(b, document_no(d), id);
         },
         kSmall.held_bytes_per_webview - 2 * kCallBytes},
        {"every document with its most calls, none of which ends",
         [](CallBook& b) {
             for (std::size_t d = 0; d < kDocuments; ++d)
                 for (std::uint64_t id = 1; id <= kCalls; ++id) {
                     Request request;
                     b.begin(document_no(d), id, request.waiter(), 0);
                 }
         },
         kSmall.held_bytes_per_webview - 2 * kCallBytes},
        {"answers of half a document's bytes",
         [](CallBook& b) {
             for (std::size_t d = 0; d < kDocuments; ++d)
                 answered(b, document_no(d), 1, 0, kSmall.held_bytes_per_document / 2);
         },
         kSmall.held_bytes_per_webview - kSmall.held_bytes_per_document},
        {"scattered ids of every document",
         [](CallBook& b) {
             for (std::size_t d = 0; d < kDocuments; ++d)
                 for (std::uint64_t id = 1; id <= 8 * kSmall.done_ranges_per_document; id += 2) {
                     answered(b, document_no(d), id);
                     b.settled(document_no(d), Settled{0, {id}});
                 }
         },
         kDocuments * kSmall.done_ranges_per_document * kRangeBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallBook book{kSmall};
        c.fill(book);
        EXPECT_LE(book.held_bytes(1), kSmall.held_bytes_per_webview);
        EXPECT_GE(book.held_bytes(1), c.at_least);
        EXPECT_LE(book.kept_bytes(1), book.held_bytes(1));
        book.webview_gone(1);
        EXPECT_EQ(book.kept_bytes(1), 0u);
        EXPECT_LE(book.ended_bytes(), kSmall.ended_bytes);
    }
}

// What gone documents asked is remembered within its bytes, the oldest forgotten first, and
// a record takes no more than a few ranges however scattered its document's ids were.
TEST(CallBook, EndedDocumentsAreRememberedWithinTheirBytes) {
    CallBook book{kSmall};
    for (std::uint64_t id = 1; id <= 4 * kSmall.done_ranges_per_document; id += 2) answered(book, kCaller, id);
    book.webview_gone(1);
    EXPECT_LE(book.ended_bytes(), kEndedBytes + kMaxEndedRanges * kEndedRangeBytes);
    std::size_t ended = 1;
    for (; book.ended_bytes() + kEndedBytes <= kSmall.ended_bytes; ++ended) {
        answered(book, document_no(ended), 1);
        book.webview_gone(1);
    }
    EXPECT_GE(ended, 1 + kEndedRoom);
    for (std::size_t i = 0; i < 10; ++i, ++ended) {
        answered(book, document_no(ended), 1);
        book.webview_gone(1);
        EXPECT_LE(book.ended_bytes(), kSmall.ended_bytes);
    }
    Request oldest, newest;
    EXPECT_EQ(book.begin(kCaller, 1, oldest.waiter(), 0), CallBook::Begun::Run) << "forgotten at last";
    EXPECT_EQ(book.begin(document_no(ended - 1), 1, newest.waiter(), 0), CallBook::Begun::Lost);
}

TEST(CallBook, IdRangesKeepIdsApartAndJoinNeighbours) {
    IdRanges ranges;
    for (const std::uint64_t id : {5, 7, 6, 1, 3, 2, 10}) ranges.insert(id);
    EXPECT_EQ(ranges.ranges(), (std::map<std::uint64_t, std::uint64_t>{{1, 4}, {5, 8}, {10, 11}}));
    for (const std::uint64_t id : {1, 3, 5, 7, 10}) EXPECT_TRUE(ranges.contains(id)) << id;
    for (const std::uint64_t id : {0, 4, 8, 9, 11}) EXPECT_FALSE(ranges.contains(id)) << id;
    ranges.drop_below(6);
    EXPECT_EQ(ranges.ranges(), (std::map<std::uint64_t, std::uint64_t>{{6, 8}, {10, 11}}));
    EXPECT_EQ(ranges.pop_lowest(), 8u);
    EXPECT_EQ(ranges.size(), 1u);
}

}  // namespace
}  // namespace shell::gtk
