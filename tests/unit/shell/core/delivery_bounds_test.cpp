// What page delivery may cost: one emit's payload is written once for all its listeners.

#include <gtest/gtest.h>

#include "fixture.h"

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

}  // namespace
}  // namespace shell::test
