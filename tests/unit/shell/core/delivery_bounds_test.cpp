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

// Events that reached the document.
std::size_t events_to(const std::vector<mock::Delivery>& deliveries, DocumentId document) {
    std::size_t n = 0;
    for (const auto& d : deliveries) n += d.document == document && std::holds_alternative<EventMessage>(d.message);
    return n;
}

constexpr std::size_t kMiB = 1024 * 1024;
// A payload whose message costs a little under 1 MiB, so that a budget of N MiB holds N.
const std::string kAlmostMiB(kMiB - 4096, 'x');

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

TEST(DeliveryBounds, ADocumentThatTakesNothingLosesOnlyEventsBeyondItsBudget) {
    MockShell shell;
    shell.start();
    shell.rt->hold_deliveries(true);  // nothing is taken until complete_held
    const WebviewId view = shell.webview();
    const PageTarget top{view, shell.rt->top_document(view)};
    listen_many(shell, top, "big", 1);
    const std::string emit = nlohmann::json{{"event", "big"}, {"payload", kAlmostMiB}}.dump();
    const std::size_t fit = kMaxHeldBytesPerDocument / kMiB;
    for (std::size_t i = 0; i < fit + 5; ++i) {
        auto answer = shell.rt->invoke_from(top, "plugin:event|emit", emit);
        shell.rt->pump();
        ASSERT_EQ(answer->text(), "null");  // the emit answers, also once the budget is full
    }
    EXPECT_EQ(events_to(shell.rt->deliveries(), top.document), fit);

    // Another document of the view still has room of its own.
    const PageTarget frame{view, shell.rt->open_document(view)};
    listen_many(shell, frame, "big", 1);
    ASSERT_TRUE(shell.handle().emit("big", kAlmostMiB));
    shell.rt->pump();
    EXPECT_EQ(events_to(shell.rt->deliveries(), top.document), fit);
    EXPECT_EQ(events_to(shell.rt->deliveries(), frame.document), 1u);

    // A channel's sender waits on its own messages in flight; the budget drops none of them.
    Channel channel(*shell.handle().find_webview_by_label("main"), top.document, 77);
    ASSERT_TRUE(channel.send_text(nlohmann::json(kAlmostMiB).dump()));
    shell.rt->pump();
    const auto deliveries = shell.rt->deliveries();
    ASSERT_TRUE(std::holds_alternative<ChannelMessage>(deliveries.back().message));
    EXPECT_EQ(deliveries.back().document, top.document);

    // Once the page has taken its messages, events reach it again.
    shell.rt->complete_held();
    ASSERT_TRUE(shell.handle().emit("big", kAlmostMiB));
    shell.rt->pump();
    EXPECT_EQ(events_to(shell.rt->deliveries(), top.document), fit + 1);
}

TEST(DeliveryBounds, ASharedPayloadCountsOnceForItsDocument) {
    MockShell shell;
    shell.start();
    shell.rt->hold_deliveries(true);
    const WebviewId view = shell.webview();
    const PageTarget top{view, shell.rt->top_document(view)};
    const int listeners = static_cast<int>(2 * kMaxHeldBytesPerDocument / kMiB);
    listen_many(shell, top, "big", listeners);
    ASSERT_TRUE(shell.handle().emit("big", kAlmostMiB));
    shell.rt->pump();
    EXPECT_EQ(events_to(shell.rt->deliveries(), top.document), static_cast<std::size_t>(listeners));
}

TEST(DeliveryBounds, TheDocumentsOfOneViewShareALargerBudget) {
    MockShell shell;
    shell.start();
    shell.rt->hold_deliveries(true);
    const WebviewId view = shell.webview();
    std::vector<DocumentId> documents{shell.rt->top_document(view)};
    const std::size_t per_view = kMaxHeldBytesPerWebview / kMiB;
    const std::size_t per_document = kMaxHeldBytesPerDocument / kMiB;
    while (documents.size() * per_document <= per_view) documents.push_back(shell.rt->open_document(view));
    for (const DocumentId document : documents) listen_many(shell, PageTarget{view, document}, "big", 1);
    for (std::size_t i = 0; i < per_document; ++i) ASSERT_TRUE(shell.handle().emit("big", kAlmostMiB));
    shell.rt->pump();
    std::size_t total = 0;
    for (const DocumentId document : documents) total += events_to(shell.rt->deliveries(), document);
    EXPECT_EQ(total, per_view);
}

}  // namespace
}  // namespace shell::test
