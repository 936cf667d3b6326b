// Restoring the main window, a later launch, hiding on close, the title-bar hook.

#include <gtest/gtest.h>

#include "fixture.h"

namespace dorvi::test {
namespace {

using Ops = std::vector<std::string>;

// kRestoreOps comes from the fixture; the first call's log must equal it exactly, and afterwards
// the window is visible, not minimized and focused.
TEST(ShowMainWindow, SendsRestoreShowFocusInOrderWhateverTheState) {
    MockApp app;
    app.start();
    show_main_window(app.handle());
    EXPECT_EQ(app.rt->op_log(), kRestoreOps);
    auto window = app.rt->window("main");
    EXPECT_TRUE(window->visible);
    EXPECT_FALSE(window->minimized);
    EXPECT_TRUE(window->focused);

    // Already visible and focused: the same three again, nothing skipped.
    show_main_window(app.handle());
    // Six entries mean the second call sent all three operations again although the window was
    // already in the wanted state, so show_main_window does not check the window's state before
    // acting.
    EXPECT_EQ(app.rt->op_log().size(), 6u);
}

// The second constructor argument leaves the app with only a window labelled "other", so the
// lookup by the label "main" finds nothing and no operation may reach the log.
TEST(ShowMainWindow, DoesNothingWithoutAWindowLabelledMain) {
    MockApp app({}, {"other"});
    app.start();
    show_main_window(app.handle());
    EXPECT_TRUE(app.rt->op_log().empty());
}

// With every window operation made to fail, the log still holds the full sequence in order: a
// failed restore or show does not cut the sequence short.
TEST(ShowMainWindow, AFailedOperationDoesNotStopTheNext) {
    MockApp app;
    app.start();
    app.rt->fail_window_ops(true);
    show_main_window(app.handle());
    EXPECT_EQ(app.rt->op_log(), kRestoreOps);
}

// Called from a thread other than the loop's, the operations are not run at once; the log stays
// empty until pump() runs the queued work, which then shows the same order as a direct call.
TEST(ShowMainWindow, OffTheLoopThreadTheOperationsAreQueuedInOrder) {
    MockApp app;
    app.start();
    std::thread([&] { show_main_window(app.handle()); }).join();
    EXPECT_TRUE(app.rt->op_log().empty());
    app.rt->pump();
    EXPECT_EQ(app.rt->op_log(), kRestoreOps);
}

// on_second_instance restores the window the same way for an empty argument list and for one with
// a path, a link and a flag; the log holds exactly two restore sequences and nothing else.
TEST(SecondInstance, RestoresTheWindowAndIgnoresArgumentsAndDirectory) {
    MockApp app;
    app.start();
    auto handle = app.handle();
    on_second_instance(handle, {}, "");
    on_second_instance(handle, {"dorvi", "/etc/passwd", "https://example.org/", "--quit"}, "/nonexistent");
    Ops twice = kRestoreOps;
    twice.insert(twice.end(), kRestoreOps.begin(), kRestoreOps.end());
    EXPECT_EQ(app.rt->op_log(), twice);
}

// Registers hide_on_close as the window event hook on a fresh builder; each test moves builder_
// into its MockApp, so the builder serves one app only.
class HideOnClose : public QuittingReset {
protected:
    HideOnClose() {
        builder_.add_window_event_hook(hide_on_close);
    }
    shell::Builder builder_;
};

// Three close requests give three hide operations and no destruction, and the loop keeps running;
// a later show_main_window makes the hidden window visible again.
TEST_F(HideOnClose, EveryCloseRequestHidesAndKeepsTheWindow) {
    MockApp app(std::move(builder_));
    app.start();
    // Repeated, also for a window already hidden.
    for (int i = 0; i < 3; ++i) app.rt->request_close(app.window());
    app.rt->pump();
    EXPECT_EQ(app.rt->op_log(), Ops(3, "main:hide"));
    EXPECT_TRUE(app.rt->destroyed().empty());
    EXPECT_FALSE(app.rt->window("main")->visible);
    EXPECT_FALSE(app.rt->ended());

    show_main_window(app.handle());
    EXPECT_TRUE(app.rt->window("main")->visible);
}

// Even when the hide fails, the close stays cancelled: the window is not destroyed and can still
// be found by its label.
TEST_F(HideOnClose, ClosesStayCancelledWhenTheHideFails) {
    MockApp app(std::move(builder_));
    app.start();
    app.rt->fail_window_ops(true);
    app.rt->request_close(app.window());
    app.rt->pump();
    EXPECT_TRUE(app.rt->destroyed().empty());
    EXPECT_TRUE(app.handle().find_window_by_label("main"));
}

TEST_F(HideOnClose, IgnoresEveryOtherEvent) {
    MockApp app(std::move(builder_));
    app.start();
    const shell::WindowEvent events[] = {
        {shell::Resized{{640, 480}}},
        {shell::Moved{{10, 20}}},
        {shell::Focused{true}},
        {shell::Focused{false}},
        {shell::ScaleFactorChanged{2.0, {800, 600}}},
        {shell::ThemeChanged{shell::WindowTheme::Dark}},
        {shell::DragDrop{shell::DragDropKind::Drop, {"/tmp/x"}, {1, 1}}},
    };
    // None of these events is a close request, so after they pass through the hook the log must
    // stay empty and the window visible.
    for (const auto& event : events) app.rt->window_event(app.window(), event);
    app.rt->pump();
    EXPECT_TRUE(app.rt->op_log().empty());
    EXPECT_TRUE(app.rt->window("main")->visible);
}

TEST_F(HideOnClose, OnceQuittingTheShellClosesTheWindowAndTheLoopEnds) {
    MockApp app(std::move(builder_));
    app.start();
    // With QUITTING set, hide_on_close lets the close go through: nothing is hidden, the window
    // with id 1 is destroyed and the loop ends.
    QUITTING.store(true);
    app.rt->request_close(app.window());
    app.rt->pump();
    EXPECT_TRUE(app.rt->op_log().empty());
    EXPECT_EQ(app.rt->destroyed(), std::vector<shell::WindowId>{1});
    EXPECT_TRUE(app.rt->ended());
}

TEST(TitleBarHook, EvaluatesAFreshCopyOnEveryFinishedLoadOnly) {
    shell::Builder builder;
    builder.set_page_load_hook(inject_title_bar);
    MockApp app(std::move(builder));
    app.start();
    const auto view = app.webview();
    // A Started stage must not cause an evaluation; only Finished stages do, once each, against
    // the webview that loaded.
    app.rt->page_load(view, "https://dorvimesh.space/", shell::PageLoadStage::Started);
    app.rt->pump();
    EXPECT_TRUE(app.rt->scripts().empty());

    // A failed navigation also ends in a finished stage; the script is evaluated all the same.
    app.rt->page_load(view, "https://dorvimesh.space/", shell::PageLoadStage::Finished);
    app.rt->page_load(view, "https://dorvimesh.space/other", shell::PageLoadStage::Finished);
    app.rt->pump();
    const auto scripts = app.rt->scripts();
    ASSERT_EQ(scripts.size(), 2u);
    for (const auto& [id, text] : scripts) {
        EXPECT_EQ(id, view);
        EXPECT_EQ(text, TITLE_BAR_SCRIPT);
        // Equal text at a different address shows that each evaluation received its own copy of
        // TITLE_BAR_SCRIPT.
        EXPECT_NE(text.data(), TITLE_BAR_SCRIPT.data());
    }
}

TEST(TitleBarHook, AnEvaluationThatCannotBeDeliveredIsDropped) {
    shell::Builder builder;
    builder.set_page_load_hook(inject_title_bar);
    MockApp app(std::move(builder));
    app.start();
    // With evaluation made to fail, the Finished stage still runs the hook; the failed evaluation
    // is dropped and the loop does not end.
    app.rt->fail_eval(true);
    app.rt->page_load(app.webview(), "https://dorvimesh.space/", shell::PageLoadStage::Finished);
    app.rt->pump();
    EXPECT_FALSE(app.rt->ended());
}

TEST(TitleBarScript, IsOneSelfCallingFunctionGuardedByItsFlag) {
    // The script is checked as text: framed by newlines, free of NUL bytes, opening as a
    // self-calling function, and reading its window flag before calling whenBody(inject).
    const std::string_view s = TITLE_BAR_SCRIPT;
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.front(), '\n');
    EXPECT_EQ(s.back(), '\n');
    EXPECT_EQ(s.find('\0'), std::string_view::npos);
    // The sixteen characters are the leading newline, "(function () {" and the newline after it.
    EXPECT_EQ(s.substr(0, 16), "\n(function () {\n");
    EXPECT_LT(s.find("window.__DORVI_TITLEBAR__"), s.find("whenBody(inject)"));
    // Older engines must parse it: no arrow functions, classes, let or const.
    for (const char* modern : {"=>", "class ", "let ", "const "}) EXPECT_EQ(s.find(modern), std::string_view::npos) << modern;
}

}  // namespace
}  // namespace dorvi::test
