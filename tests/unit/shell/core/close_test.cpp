// The close-request procedure: a fresh reply per request, the page first, then each hook,
// the answer read once after the last; no answer destroys the window; no window left ends
// the loop.

#include <gtest/gtest.h>

#include "fixture.h"

namespace shell::test {
namespace {

// Shared with the hook so the test reads its log. prevent decides whether the hook answers, and
// kept holds an event past the hook call.
struct Trace {
    std::vector<std::string> steps;
    bool prevent = true;
    std::optional<WindowEvent> kept;
};

// Logs destroy and close events. When prevent is set, it answers the close request and hides the
// window instead of letting it go.
WindowEventHook hide_hook(std::shared_ptr<Trace> trace, std::string name) {
    return [trace, name](Window& window, const WindowEvent& event) {
        if (event.as<Destroyed>()) trace->steps.push_back(name + ": destroyed " + window.label());
        const auto* close = event.as<CloseRequested>();
        if (!close) return;
        trace->steps.push_back(name + ": close " + window.label());
        if (!trace->prevent) return;
        close->prevent_close();
        (void)window.hide();
    };
}

TEST(CloseRequest, APreventedCloseHidesAndKeepsTheWindow) {
    auto trace = std::make_shared<Trace>();
    Builder builder;
    builder.add_window_event_hook(hide_hook(trace, "hook"));
    MockShell shell(std::move(builder));
    shell.start();
    // Three requests are each prevented on their own, giving three hook calls and three hides.
    for (int i = 0; i < 3; ++i) shell.rt->request_close(shell.window());
    shell.rt->pump();
    EXPECT_EQ(trace->steps, (std::vector<std::string>(3, "hook: close main")));
    EXPECT_EQ(shell.rt->op_log(), (std::vector<std::string>(3, "main:hide")));
    ASSERT_TRUE(shell.rt->window("main"));
    // A prevented close keeps the window but leaves it hidden.
    EXPECT_FALSE(shell.rt->window("main")->visible);
    EXPECT_TRUE(shell.rt->destroyed().empty());
    EXPECT_FALSE(shell.rt->ended());
    EXPECT_TRUE(shell.handle().find_window_by_label("main"));
}

TEST(CloseRequest, NoAnswerDestroysTheWindowAndTheLastOneEndsTheLoop) {
    auto trace = std::make_shared<Trace>();
    trace->prevent = false;
    Builder builder;
    builder.add_window_event_hook(hide_hook(trace, "hook"));
    // Two windows, so closing "second" first destroys it without ending the loop.
    MockShell shell(std::move(builder), {}, {"main", "second"});
    shell.start();
    shell.rt->request_close(shell.window("second"));
    shell.rt->pump();
    // The destroy event reaches the same hook after the unanswered close.
    EXPECT_EQ(trace->steps, (std::vector<std::string>{"hook: close second", "hook: destroyed second"}));
    EXPECT_FALSE(shell.handle().find_window_by_label("second"));
    EXPECT_FALSE(shell.rt->ended());

    shell.rt->request_close(shell.window("main"));
    shell.rt->pump();
    EXPECT_EQ(shell.rt->destroyed().size(), 2u);
    EXPECT_TRUE(shell.handle().windows().empty());
    // Destroying the last window ends the loop with code 0.
    EXPECT_EQ(shell.rt->exit_code(), 0);
}

// The first hook prevents and the second does not. Both see the request, and the first hook's
// answer still keeps the window.
TEST(CloseRequest, EveryHookSeesTheRequestBeforeTheAnswerIsRead) {
    auto first = std::make_shared<Trace>();
    auto second = std::make_shared<Trace>();
    second->prevent = false;
    Builder builder;
    builder.add_window_event_hook(hide_hook(first, "first"));
    builder.add_window_event_hook(hide_hook(second, "second"));
    MockShell shell(std::move(builder));
    shell.start();
    shell.rt->request_close(shell.window());
    shell.rt->pump();
    EXPECT_EQ(first->steps, (std::vector<std::string>{"first: close main"}));
    EXPECT_EQ(second->steps, (std::vector<std::string>{"second: close main"}));
    EXPECT_TRUE(shell.rt->window("main"));
}

TEST(CloseRequest, EachRequestGetsAFreshReplyAndLateAnswersAreDropped) {
    auto trace = std::make_shared<Trace>();
    Builder builder;
    builder.add_window_event_hook([trace](Window&, const WindowEvent& event) {
        const auto* close = event.as<CloseRequested>();
        if (!close) return;
        if (trace->prevent) close->prevent_close();
        // A copy of the event is stored, so the test can answer it after the decision was made.
        trace->kept = event;  // held past the call
    });
    MockShell shell(std::move(builder));
    shell.start();
    shell.rt->request_close(shell.window());
    shell.rt->pump();
    EXPECT_TRUE(shell.rt->window("main"));

    // The earlier answer does not carry over; an answer after the decision changes nothing.
    trace->prevent = false;
    shell.rt->request_close(shell.window());
    shell.rt->pump();
    // This answer comes after the pump had already destroyed the window, so it changes nothing.
    trace->kept->as<CloseRequested>()->prevent_close();
    EXPECT_FALSE(shell.rt->window("main"));
    EXPECT_EQ(shell.rt->exit_code(), 0);
}

TEST(CloseRequest, APageThatListensIsToldFirstAndKeepsTheWindow) {
    auto trace = std::make_shared<Trace>();
    trace->prevent = false;
    Builder builder;
    builder.add_window_event_hook(hide_hook(trace, "hook"));
    MockShell shell(std::move(builder));
    shell.start();
    // The page listens to close-requested in its own window, and that is what keeps the window
    // even though the hook does not prevent.
    shell.call("plugin:event|listen",
               R"({"event":"shell://close-requested","target":{"kind":"Window","label":"main"},"handler":4})");
    shell.rt->request_close(shell.window());
    shell.rt->pump();
    EXPECT_EQ(trace->steps, (std::vector<std::string>{"hook: close main"}));
    // Only the close-requested event was delivered to the page.
    ASSERT_EQ(shell.rt->deliveries().size(), 1u);
    EXPECT_EQ(std::get<EventMessage>(shell.rt->deliveries()[0].message).event, "shell://close-requested");
    EXPECT_TRUE(shell.rt->window("main"));
}

TEST(CloseRequest, TheCloseCommandAnswersThenRaisesTheRequestFromTheLoop) {
    auto trace = std::make_shared<Trace>();
    // The outer pointer is captured by the hook before the answer exists, and it is filled at the
    // invoke below.
    auto answer = std::make_shared<std::shared_ptr<mock::MockRuntime::Answer>>();
    Builder builder;
    builder.add_window_event_hook([trace, answer](Window& window, const WindowEvent& event) {
        if (!event.as<CloseRequested>()) return;
        // Records whether the command had already been answered when the close request arrived.
        trace->steps.push_back("close " + window.label() + ((*answer)->answered ? " after the answer" : ""));
    });
    MockShell shell(std::move(builder));
    shell.start();
    *answer = shell.rt->invoke(shell.webview(), "plugin:window|close", "{}");
    shell.rt->pump();
    EXPECT_EQ((*answer)->text(), "null");
    EXPECT_EQ(trace->steps, (std::vector<std::string>{"close main after the answer"}));
    // No hook prevented the close, so the window was destroyed.
    EXPECT_FALSE(shell.rt->window("main"));

    // From a window handle on another thread: posted as well.
    MockShell other(Builder{}.add_window_event_hook(hide_hook(std::make_shared<Trace>(), "h")));
    other.start();
    auto window = other.handle().find_window_by_label("main");
    // close from another thread succeeds at once, but the request runs only when the loop is
    // pumped.
    std::thread([&] { ASSERT_TRUE(window->close()); }).join();
    EXPECT_TRUE(other.rt->window("main")->visible);
    other.rt->pump();
    // After the pump, the hook has prevented the close and hidden the window.
    EXPECT_FALSE(other.rt->window("main")->visible);
}

}  // namespace
}  // namespace shell::test
