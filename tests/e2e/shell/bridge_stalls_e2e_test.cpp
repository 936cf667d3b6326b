// The bridge when a page or a command stalls, end to end: a page that freezes past the
// shell's grace (the shell lets its document go while it lives) hears afterwards when it may
// have missed events, and every call it made meanwhile settles with its own answer; calls
// that never answer keep no later call waiting for long.

#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "shell/core/invoke.h"
#include "shell/core/plugin.h"
#include "shell/gtk/web_window.h"
#include "shell_harness.h"

namespace shell_test {
namespace {

const std::string kDev = "http://localhost:3000";

class BridgeStallsE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(SHELL_TEST_PAGES, kDevPort); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<LoopbackServer> server_;
    Recorder recorder_;
};
std::unique_ptr<LoopbackServer> BridgeStallsE2E::server_;

// The wall clock in milliseconds, as the page's Date.now() reads it.
std::int64_t now_ms() { return g_get_real_time() / 1000; }

// When the shell saw a resize of the window: after it was asked for, before its new size showed.
struct Resize {
    std::int64_t asked = 0;
    std::int64_t seen = 0;
};

// While a burst of emits is on its way, the page stops its loads (which ends its mailbox's
// open) and runs 10 s without yielding, emitting every 110 ms; the window is resized three
// times 3 to 5 s into it. The shell lets the document go (its collector was silent past the
// grace). Afterwards every emit resolves (the shell ran some whose answers the page did not
// get before), no event is heard twice, and the page's one notice of missed events spans the
// resizes, from no earlier than the burst; its listeners listen again.
TEST_F(BridgeStallsE2E, APageFrozenPastTheGraceLearnsWhenItMayHaveMissedEventsAndEveryEmitSettles) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_TRUE(s.load(kDev + "/app.html"));
        auto* w = s.window();
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(s.js("window.heard = [[], []]; window.sizes = []; window.missed = []; window.result = null;"
                       " addEventListener('shell-missed-events', e => missed.push(e.detail));"
                       " const S = __SHELL__;"
                       " for (const got of heard) await S.event.listen('tick', e => got.push(e.payload));"
                       " await S.window.getCurrentWindow().onResized(e => sizes.push(e.payload));"
                       " return true;"),
                  ok(true));
        ASSERT_EQ(s.js("window.emits = []; window.burst = Date.now();"
                       " const S = __SHELL__;"
                       " for (let i = 0; i < 200; i++) emits.push(S.event.emit('tick', emits.length));"
                       " emits[0].then(() => {"
                       "   window.stop(); window.froze = Date.now();"
                       "   const end = performance.now() + 10000;"
                       "   for (let next = 0; performance.now() < end;) {"
                       "     if (performance.now() < next) continue;"
                       "     emits.push(S.event.emit('tick', emits.length)); next = performance.now() + 110; }"
                       "   window.thawed = Date.now();"
                       "   Promise.allSettled(emits).then(results => { result = {emits: emits.length,"
                       "     failed: results.filter(r => r.status !== 'fulfilled').map(r => String(r.reason))}; });"
                       " });"
                       " return true;"),
                  ok(true));
        const std::int64_t frozen = now_ms();
        std::vector<Resize> resizes;
        for (int i = 0; i < 3; ++i) {
            s.pump(static_cast<double>(frozen + 3000 + 1000 * i - now_ms()) / 1000);
            const auto size = w->inner_size();
            const int width = size.width + (i % 2 ? -40 : 40);
            Resize resize{now_ms(), 0};
            gtk_window_resize(GTK_WINDOW(w->window()), width, size.height);
            ASSERT_TRUE(s.wait_until([&] { return w->inner_size().width == width; }, 3));
            resize.seen = now_ms();
            resizes.push_back(resize);
        }
        ASSERT_TRUE(s.wait_until([&] { return s.js("return result !== null && missed.length > 0;") == ok(true); }, 60))
            << s.js("return [result, missed];");
        const auto freeze = s.js("return [froze, thawed];");
        ASSERT_LE(freeze["ok"][0].get<std::int64_t>(), resizes.front().asked) << "the page froze after a resize";
        ASSERT_GE(freeze["ok"][1].get<std::int64_t>(), resizes.back().seen) << "the page thawed before a resize";
        const auto result = s.js("return result;");
        const int emits = result["ok"]["emits"].get<int>();
        EXPECT_GT(emits, 240);
        EXPECT_EQ(result["ok"]["failed"], nlohmann::json::array());
        // Each event is heard once at most (those lost fall within the notice).
        s.pump(0.5);
        EXPECT_EQ(s.js("return heard.map(got => got.length - new Set(got).size);"), ok({0, 0}));

        // One notice, naming what its listeners listen to, from the burst to beyond the resizes.
        const auto missed = s.js("return missed;");
        ASSERT_EQ(missed["ok"].size(), 1u) << missed;
        const auto& notice = missed["ok"][0];
        EXPECT_EQ(notice["events"], nlohmann::json({"tick", "shell://resize"}));
        const std::int64_t since = notice["since"].get<std::int64_t>();
        const std::int64_t until = notice["until"].get<std::int64_t>();
        EXPECT_GE(since, s.js("return burst;")["ok"].get<std::int64_t>());
        EXPECT_LE(since, resizes.front().asked) << "the first resize was lost before the notice's window";
        EXPECT_GE(until, resizes.back().seen) << "the last resize was lost after the notice's window";

        // Its listener of resizes listens again.
        const int width = w->inner_size().width + 40;
        gtk_window_resize(GTK_WINDOW(w->window()), width, w->inner_size().height);
        EXPECT_TRUE(s.wait_until([&] { return s.js("return sizes.map(size => size.width);") == ok({width}); }, 10))
            << s.js("return sizes;");
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A stand-in plugin under a name the grants admit: its command answers at once with its
// `windowId`, or, when that is 0, only when the test lets it (with its `maxWidth`).
shell::Plugin stalling_plugin(std::vector<std::pair<shell::InvokeResolver, std::uint32_t>>& held) {
    auto builder = shell::new_plugin_builder("dorvi-screen");
    builder.invoke_handler([&held](shell::Invocation invocation) {
        if (invocation.message.command != "screen_capture_start") return false;
        const auto arg = [&](std::string_view key) {
            return shell::CommandArg{invocation.message.command, key, invocation.message, &invocation.grants};
        };
        const auto id = shell::read_u32_arg(arg("windowId"));
        const auto tag = shell::read_u32_arg(arg("maxWidth"));
        if (!id || !tag) invocation.resolver.reject_text("bad stand-in arguments");
        else if (id.value() == 0) held.emplace_back(invocation.resolver, tag.value());
        else invocation.resolver.resolve(nlohmann::json(id.value()));
        return true;
    });
    return std::move(shell::try_build_plugin(std::move(builder))).value();
}

// 300 calls that do not answer, then 50 that answer at once: the 50 settle all the same,
// each with its own answer, once the first ones have been out long enough. The first ones,
// answered at last, settle with theirs.
TEST_F(BridgeStallsE2E, CallsThatDoNotAnswerKeepNoLaterCallWaitingForLong) {
    std::vector<std::pair<shell::InvokeResolver, std::uint32_t>> held;
    ShellOptions options;
    options.compose = [&held](shell::Builder& builder) { builder.add_plugin(stalling_plugin(held)); };
    const int code = run_shell(std::move(options), recorder_, [&held](Session& s) {
        ASSERT_EQ(s.js("window.stalled = []; window.quick = []; const S = __SHELL__;"
                       " const call = args => S.core.invoke('plugin:dorvi-screen|screen_capture_start', args);"
                       " for (let i = 0; i < 300; i++)"
                       "   call({windowId: 0, maxWidth: i}).then(v => stalled.push(v === i), e => stalled.push(String(e)));"
                       " for (let i = 1; i <= 50; i++)"
                       "   call({windowId: i, maxWidth: 0}).then(v => quick.push(v === i), e => quick.push(String(e)));"
                       " return true;"),
                  ok(true));
        const auto settled = [&](const char* list, std::size_t count) {
            return s.js(std::string("return ") + list + ".length;") == ok(count);
        };
        EXPECT_TRUE(s.wait_until([&] { return settled("quick", 50); }, 60)) << s.js("return quick.length;");
        EXPECT_EQ(s.js("return quick.filter(v => v !== true);"), ok(nlohmann::json::array()));
        EXPECT_EQ(s.js("return stalled.length;"), ok(0));
        EXPECT_TRUE(s.wait_until([&] { return held.size() == 300; }, 30)) << held.size();

        for (auto& [resolver, tag] : held) resolver.resolve(nlohmann::json(tag));
        held.clear();
        EXPECT_TRUE(s.wait_until([&] { return settled("stalled", 300); }, 60)) << s.js("return stalled.length;");
        EXPECT_EQ(s.js("return stalled.filter(v => v !== true);"), ok(nlohmann::json::array()));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace shell_test
