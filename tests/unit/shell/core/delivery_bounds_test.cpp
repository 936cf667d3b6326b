// What page delivery may cost: one emit's payload is written once for all its listeners,
// and what a document has not taken yet is bounded in bytes.

#include <gtest/gtest.h>

#include "fixture.h"
#include "shell/core/channel.h"
#include "shell/core/delivery_budget.h"

namespace shell::test {
namespace {

// Listens `count` times in the document, handlers 1..count.
void listen_many(MockShell& shell, PageTarget page, const std::string& event, int count) {
    for (int handler = 1; handler <= count; ++handler) {
        auto answer = shell.rt->invoke_from(page, "plugin:event|listen",
                                            nlohmann::json{{"event", event}, {"handler", handler}}.dump());
        shell.rt->pump();
        ASSERT_TRUE(answer->ok()) << answer->text();
    }
}

// Messages of one kind that reached the document.
template <typename Kind>
std::size_t messages_to(const std::vector<mock::Delivery>& deliveries, DocumentId document) {
    std::size_t n = 0;
    for (const auto& d : deliveries) n += d.document == document && std::holds_alternative<Kind>(d.message);
    return n;
}
std::size_t events_to(const std::vector<mock::Delivery>& deliveries, DocumentId document) {
    return messages_to<EventMessage>(deliveries, document);
}

// What an emit answers when one listening document was too full to get it.
const std::string kMissedOne =
    "the event did not reach 1 listening document(s), which hold too much unread; every other listener got it";

constexpr std::size_t kMiB = 1024 * 1024;

std::vector<const EventMessage*> events_of(const std::vector<mock::Delivery>& deliveries) {
    std::vector<const EventMessage*> out;
    for (const auto& d : deliveries)
        if (const auto* e = std::get_if<EventMessage>(&d.message)) out.push_back(e);
    return out;
}

TEST(DeliveryBounds, OneEmitSharesOnePayloadTextAmongItsListeners) {
    MockShell shell;
    shell.start();
    const WebviewId view = shell.webview();
    const PageTarget top{view, shell.rt->top_document(view)};
    const PageTarget frame{view, shell.rt->open_document(view)};
    listen_many(shell, top, "big", 50);
    listen_many(shell, frame, "big", 50);

    const std::string text(64 * 1024, 'x');
    ASSERT_TRUE(shell.handle().emit("big", text));
    shell.rt->pump();
    const auto deliveries = shell.rt->deliveries();
    const auto events = events_of(deliveries);
    ASSERT_EQ(events.size(), 100u);
    for (const auto* e : events) EXPECT_EQ(e->payload.get(), events.front()->payload.get());
    EXPECT_EQ(*events.front()->payload, nlohmann::json(text).dump());
}

// Fills the document's budget with channel messages of 1 MiB, which the budget never
// refuses: their sender waits on its own messages in flight instead.
void fill(MockShell& shell, DocumentId document, std::uint32_t channel_id, std::size_t bytes) {
    Channel channel(*shell.handle().find_webview_by_label("main"), document, channel_id);
    for (std::size_t sent = 0; sent <= bytes; sent += kMiB) ASSERT_TRUE(channel.send_text(std::string(kMiB, '1')));
    shell.rt->pump();
}

TEST(DeliveryBounds, ADocumentThatTakesNothingLosesOnlyEventsBeyondItsBudgetAndTheSenderHears) {
    MockShell shell;
    shell.start();
    shell.rt->hold_deliveries(true);  // nothing is taken until complete_held
    const WebviewId view = shell.webview();
    const PageTarget top{view, shell.rt->top_document(view)};
    const PageTarget frame{view, shell.rt->open_document(view)};
    listen_many(shell, top, "ev", 2);
    listen_many(shell, frame, "ev", 1);
    auto emit = [&](const char* command, const char* args) {
        auto answer = shell.rt->invoke_from(frame, command, args);
        shell.rt->pump();
        return answer->text();
    };
    const char* to_all = R"({"event":"ev","payload":1})";
    const char* to_any = R"({"event":"ev","target":{"kind":"Any"},"payload":1})";
    EXPECT_EQ(emit("plugin:event|emit", to_all), "null");
    EXPECT_EQ(events_to(shell.rt->deliveries(), top.document), 2u);

    fill(shell, top.document, 77, kMaxHeldBytesPerDocument);
    // The full document is named once, however many of its listeners missed the event.
    const std::string missed = nlohmann::json(kMissedOne).dump();
    EXPECT_EQ(emit("plugin:event|emit", to_all), missed);
    EXPECT_EQ(emit("plugin:event|emit_to", to_any), missed);
    const auto deliveries = shell.rt->deliveries();
    EXPECT_EQ(messages_to<ChannelMessage>(deliveries, top.document), kMaxHeldBytesPerDocument / kMiB + 1);
    EXPECT_EQ(events_to(deliveries, top.document), 2u);    // dropped for the full document
    EXPECT_EQ(events_to(deliveries, frame.document), 3u);  // which holds up no other

    // Once the page has taken its messages, events reach it again.
    shell.rt->complete_held();
    EXPECT_EQ(emit("plugin:event|emit", to_all), "null");
    EXPECT_EQ(events_to(shell.rt->deliveries(), top.document), 4u);
}

TEST(DeliveryBounds, ASharedPayloadCountsOnceForItsDocument) {
    MockShell shell;
    shell.start();
    shell.rt->hold_deliveries(true);
    const WebviewId view = shell.webview();
    const PageTarget top{view, shell.rt->top_document(view)};
    const int listeners = static_cast<int>(2 * kMaxHeldBytesPerDocument / kMiB);
    listen_many(shell, top, "big", listeners);
    ASSERT_TRUE(shell.handle().emit("big", std::string(kMiB, 'x')));
    shell.rt->pump();
    EXPECT_EQ(events_to(shell.rt->deliveries(), top.document), static_cast<std::size_t>(listeners));
}

TEST(DeliveryBounds, TheDocumentsOfOneViewShareALargerBudget) {
    MockShell shell;
    shell.start();
    shell.rt->hold_deliveries(true);
    const WebviewId view = shell.webview();
    std::vector<DocumentId> full{shell.rt->top_document(view)};
    while (full.size() * kMaxHeldBytesPerDocument < kMaxHeldBytesPerWebview) full.push_back(shell.rt->open_document(view));
    std::uint32_t channel = 1;
    for (const DocumentId document : full) fill(shell, document, channel++, kMaxHeldBytesPerDocument - kMiB);
    // An empty document of the view: within its own budget, beyond the view's.
    const PageTarget fresh{view, shell.rt->open_document(view)};
    listen_many(shell, fresh, "ev", 1);
    const auto missed = shell.handle().emit("ev", 1);
    ASSERT_FALSE(missed);
    EXPECT_EQ(missed.error(), kMissedOne);
    shell.rt->pump();
    EXPECT_EQ(events_to(shell.rt->deliveries(), fresh.document), 0u);

    shell.rt->complete_held();
    ASSERT_TRUE(shell.handle().emit("ev", 1));
    shell.rt->pump();
    EXPECT_EQ(events_to(shell.rt->deliveries(), fresh.document), 1u);
}

// Shared texts are counted by their size while they are held (queued messages, kept call
// answers), so none holds much room beyond it: a text grown by appending, as a value's
// serialisation is, would hold up to twice its size.
TEST(DeliveryBounds, ASharedTextHoldsLittleRoomBeyondItsSize) {
    struct Case {
        const char* name;
        std::string (*make)();
    };
    const Case cases[] = {
        {"a value of 1 MiB serialised", [] { return response_body_text(nlohmann::json(std::string(kMiB, 's'))); }},
        {"room reserved",
         [] {
             std::string text(kMiB, 'r');
             text.reserve(2 * kMiB);
             return text;
         }},
        {"grown a byte at a time",
         [] {
             std::string text;
             for (std::size_t i = 0; i <= kMiB; ++i) text += 'g';
             return text;
         }},
        {"small", [] { return std::string("\"ok\""); }},
        {"empty", [] { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.make();
        const SharedText shared = share_text(c.make());
        EXPECT_EQ(*shared, text);
        EXPECT_LE(shared->capacity(), std::max<std::size_t>(text.size() + text.size() / 32, 15));
    }
}

}  // namespace
}  // namespace shell::test
