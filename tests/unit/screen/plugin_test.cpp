/*
 * Drives the dorvi-screen plugin through TestApp on the mock runtime. The tests cover
 * screen_capture_start's argument errors, a start with optional values absent, a failed spawn,
 * screen_capture_stop, unknown command names, a plugin without managed state, and
 * screen_list_windows on success, failure, exception and while still listing. Threads run inline
 * by default, so a started worker finishes inside the call. FakeEnvironment's spawn count shows
 * whether a worker was started at all.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "fakes.h"
#include "screen/capture_state.h"
#include "screen/list_windows.h"
#include "screen/plugin.h"

namespace screen {
namespace {

using testing::error_text;
using testing::FakeEnvironment;
using testing::TestApp;

// The shell's text for a bad argument of screen_capture_start, with the reader's detail after the
// key.
std::string wrap(const std::string& key, const std::string& detail) {
    return "invalid args `" + key + "` for command `screen_capture_start`: " + detail;
}

TEST(ScreenPlugin, IsNamedDorviScreen) { EXPECT_EQ(build_screen_plugin().name(), "dorvi-screen"); }

TEST(Dispatcher, StartArgumentErrorsAreTheReadersTexts) {
    // The onFrame text must be `__CHANNEL__:` followed by a non-negative id. When it is not, the
    // error is the bare channel text rather than a wrapped one. A non-object body reports windowId
    // as missing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"onFrame":"__CHANNEL__:1"})",
         wrap("windowId", "command screen_capture_start missing required key windowId")},
        {R"({"windowId":-1,"onFrame":"__CHANNEL__:1"})", wrap("windowId", "invalid value: integer `-1`, expected u32")},
        {R"({"windowId":null,"onFrame":"__CHANNEL__:1"})", wrap("windowId", "invalid type: null, expected u32")},
        {R"({"windowId":1,"maxWidth":4294967296,"onFrame":"__CHANNEL__:1"})",
         wrap("maxWidth", "invalid value: integer `4294967296`, expected u32")},
        {R"({"windowId":1,"fps":2.5,"onFrame":"__CHANNEL__:1"})",
         wrap("fps", "invalid type: floating point `2.5`, expected u32")},
        {R"({"windowId":1,"fps":"7","onFrame":"__CHANNEL__:1"})", wrap("fps", R"(invalid type: string "7", expected u32)")},
        {R"({"windowId":1,"onFrame":null})", wrap("onFrame", "invalid type: null, expected a string")},
        {R"({"windowId":1})", wrap("onFrame", "command screen_capture_start missing required key onFrame")},
        {R"({"windowId":1,"onFrame":"abc"})",
         "invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format"},
        {R"({"windowId":1,"onFrame":"__CHANNEL__:-7"})",
         "invalid channel value `__CHANNEL__:-7`, expected a string in the `__CHANNEL__:ID` format"},
        // The first failing argument is the only one reported.
        {R"({"windowId":true,"fps":-3})", wrap("windowId", "invalid type: boolean `true`, expected u32")},
        {R"([1,2])", wrap("windowId", "command screen_capture_start missing required key windowId")},
    };
    FakeEnvironment env;
    TestApp app(env);
    // The plugin's setup registers CaptureState, so the pointer is dereferenced without a check.
    auto& state = *app.handle().try_get_state<CaptureState>();
    const StopFlag running = make_stop_flag();
    // A flag that looks like a running capture goes into the slot, so the test can show that
    // refused starts never set it.
    state.with_slot([&](StopFlag& slot) { slot = running; });
    for (const auto& [body, text] : cases) {
        const auto answer = app.call("screen_capture_start", body);
        ASSERT_TRUE(answer->answered) << body;
        EXPECT_EQ(error_text(*answer), text) << body;
    }
    // A bytes payload fails at the first required key, windowId.
    const auto bytes = app.call("screen_capture_start", "\x01\x02", "application/octet-stream");
    EXPECT_EQ(error_text(*bytes), wrap("windowId", "command screen_capture_start expected a value for key windowId but "
                                                   "the IPC call used a bytes payload"));
    // A refused start leaves the running capture alone.
    EXPECT_FALSE(running->load());
    // No worker was spawned for any refused start.
    EXPECT_EQ(env.spawned, 0);
}

TEST(Dispatcher, StartReachesTheBodyWithOptionalValuesNotGiven) {
    // "+7" is read as channel 7, and null optional values count as not given; both bodies are
    // checked against channel 7.
    for (const std::string body : {R"({"windowId":66,"onFrame":"__CHANNEL__:+7"})",
                                   R"({"windowId":66,"fps":null,"maxWidth":null,"onFrame":"__CHANNEL__:7"})"}) {
        FakeEnvironment env;  // no window 66: the inline worker ends with "окно закрыто"
        TestApp app(env);
        const auto answer = app.call("screen_capture_start", body);
        // The start answers null; the worker's error frame arrives on the channel, and then the
        // channel ends.
        EXPECT_EQ(answer->text(), "null") << body;
        EXPECT_EQ(env.spawned, 1);
        EXPECT_EQ(app.messages(7), std::vector<std::string>{R"({"data":"","width":0,"height":0,"error":"окно закрыто"})"});
        EXPECT_TRUE(app.ended(7));
    }
}

// A failed spawn becomes the answer, with a fixed prefix before the spawn's text. The onFrame
// channel is still ended.
TEST(Dispatcher, StartErrorOfTheBodyIsTheAnswer) {
    FakeEnvironment env;
    env.spawn_error = "no threads left (os error 11)";
    TestApp app(env);
    const auto answer = app.call("screen_capture_start", R"({"windowId":1,"onFrame":"__CHANNEL__:3"})");
    EXPECT_EQ(error_text(*answer), "не удалось запустить захват: no threads left (os error 11)");
    EXPECT_TRUE(app.ended(3));
}

TEST(Dispatcher, StopAnswersNullWhateverThePayload) {
    FakeEnvironment env;
    TestApp app(env);
    auto& state = *app.handle().try_get_state<CaptureState>();
    const StopFlag running = make_stop_flag();
    state.with_slot([&](StopFlag& slot) { slot = running; });
    EXPECT_EQ(app.call("screen_capture_stop", R"({"anything":1})")->text(), "null");
    // Stop sets the stored flag; a true flag means the capture was asked to stop. The body is not
    // read, so any payload, even bytes or an empty one, answers null.
    EXPECT_TRUE(running->load());
    EXPECT_EQ(app.call("screen_capture_stop", "\x00\x01", "application/octet-stream")->text(), "null");
    EXPECT_EQ(app.call("screen_capture_stop", "")->text(), "null");
}

TEST(Dispatcher, OtherNamesAreLeftToTheShell) {
    FakeEnvironment env;
    TestApp app(env);
    // Names match exactly: case changes, a trailing space, prefixes, suffixes and the empty name
    // all reach the shell's "not found" answer.
    for (const std::string name : {"Screen_capture_start", "screen_capture_start ", "screen_capture", "SCREEN_LIST_WINDOWS",
                                   "screen_capture_stopx", ""}) {
        const auto answer = app.call(name, R"({"windowId":1,"onFrame":"__CHANNEL__:1"})");
        EXPECT_EQ(error_text(*answer), "Command " + name + " not found");
    }
    EXPECT_EQ(env.spawned, 0);
}

// A plugin with the real handler but a setup that registers no state.
shell::Plugin plugin_without_state(const CaptureEnvironment& env) {
    auto builder = shell::new_plugin_builder("dorvi-screen");
    // The handler copies env, so each invocation uses the same callbacks that the FakeEnvironment
    // supplied.
    shell::set_plugin_invoke_handler(builder, [env](shell::Invocation invocation) {
        return screen_invoke_handler(std::move(invocation), env);
    });
    return std::move(shell::try_build_plugin(std::move(builder))).value();
}

// Both commands report the missing CaptureState, and start still ends its onFrame channel.
TEST(Dispatcher, MissingStateIsReportedAndTheChannelReleased) {
    FakeEnvironment env;
    TestApp app(env, plugin_without_state(env.environment()));
    const auto start = app.call("screen_capture_start", R"({"windowId":1,"onFrame":"__CHANNEL__:4"})");
    EXPECT_EQ(error_text(*start), "state not managed for field `state` on command `screen_capture_start`. You must call "
                                  "`.manage()` before using this command");
    EXPECT_TRUE(app.ended(4));
    const auto stop = app.call("screen_capture_stop", "{}");
    EXPECT_EQ(error_text(*stop), "state not managed for field `state` on command `screen_capture_stop`. You must call "
                                 "`.manage()` before using this command");
    EXPECT_EQ(env.spawned, 0);
}

// --- The list command. ---

TEST(ListCommand, RepliesWithTheListOrTheFailureText) {
    const WindowInfo a{1, "xterm \"1\"", "XTerm", 800, 600, "data:image/jpeg;base64,/9j/"};
    struct Case {
        std::function<base::Result<std::vector<WindowInfo>>()> list;
        bool ok;
        std::string text;  // the reply's JSON text, or the error text
    };
    // A successful listing is answered with its JSON array text. A failed one is answered with the
    // listing's error text, unchanged.
    const std::vector<Case> cases = {
        {[] { return base::Result<std::vector<WindowInfo>>(std::vector<WindowInfo>{}); }, true, "[]"},
        {[a] {
             return base::Result<std::vector<WindowInfo>>(std::vector<WindowInfo>{a, a});
         },
         true,
         R"([{"id":1,"title":"xterm \"1\"","appName":"XTerm","width":800,"height":600,"thumbnail":"data:image/jpeg;base64,/9j/"},)"
         R"({"id":1,"title":"xterm \"1\"","appName":"XTerm","width":800,"height":600,"thumbnail":"data:image/jpeg;base64,/9j/"}])"},
        {[] { return base::Result<std::vector<WindowInfo>>(base::err("не удалось перечислить окна: no display")); },
         false, "не удалось перечислить окна: no display"},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        env.list_windows = c.list;
        TestApp app(env);
        const auto answer = app.call("screen_list_windows", R"({"ignored":true})");
        ASSERT_TRUE(answer->answered);
        EXPECT_EQ(answer->ok(), c.ok);
        EXPECT_EQ(c.ok ? answer->text() : error_text(*answer), c.text);
    }
}

TEST(ListCommand, PanickedListingIsReportedWithItsPrefix) {
    FakeEnvironment env;
    // The listing throws instead of returning, which exercises the "panicked" report.
    env.list_windows = []() -> base::Result<std::vector<WindowInfo>> { throw std::runtime_error("boom"); };
    TestApp app(env);
    const auto answer = app.call("screen_list_windows", "{}");
    const std::string text = error_text(*answer);
    // Only the prefix and the word "panicked" are checked, since the rest of the text is not fixed
    // by the test.
    EXPECT_EQ(text.rfind("поток захвата упал: task ", 0), 0u) << text;
    EXPECT_NE(text.find("panicked"), std::string::npos) << text;
}

TEST(ListCommand, HandlerReturnsBeforeTheListingEnds) {
    FakeEnvironment env;
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    // The listing blocks until the test releases it, so it has to run off the test's thread or the
    // test would never get past the first pump.
    env.list_windows = [&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
        return base::Result<std::vector<WindowInfo>>(std::vector<WindowInfo>{});
    };
    TestApp app(env);
    // The runtime is invoked directly because call() would pump until the answer arrives, and that
    // cannot happen before the release.
    auto answer = app.runtime().invoke(app.webview().id(), "plugin:dorvi-screen|screen_list_windows", "{}");
    app.runtime().pump();
    EXPECT_FALSE(answer->answered);
    {
        // release is set under the mutex so the waiting listing sees it. The wait predicate covers
        // a notify that comes before the wait begins.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    // Once released, the empty listing is answered as "[]" within the 5 s pump limit.
    ASSERT_TRUE(app.pump_until([&] { return answer->answered; }));
    EXPECT_EQ(answer->text(), "[]");
}

}  // namespace
}  // namespace screen
