// The bridge under pressure, end to end: a page whose requests the engine keeps ending, a
// page that calls in bursts, a first mailbox open the engine drops, and page code that
// pretends its document leaves. A living page keeps hearing every event, and every call
// settles with its own answer.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "shell_harness.h"

namespace shell_test {
namespace {

const std::string kDev = "http://localhost:3000";

class BridgePressureE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(SHELL_TEST_PAGES, kDevPort); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<LoopbackServer> server_;
    Recorder recorder_;
};
std::unique_ptr<LoopbackServer> BridgePressureE2E::server_;

// 0, 1, ..., n - 1.
nlohmann::json count_to(int n) {
    nlohmann::json each = nlohmann::json::array();
    for (int i = 0; i < n; ++i) each.push_back(i);
    return each;
}

// Links answered 204 end the page API's requests every 50 ms for 10 s while the page emits
// and listens and a stream runs: the document lives all along, so its two listeners hear
// every event once, every emit resolves, and the stream delivers each of its messages, then
// its end. Ten runs.
TEST_F(BridgePressureE2E, ListenersHearEveryEventWhileLinksAnswered204KeepEndingTheRequests) {
    constexpr int kFrames = 550;  // at 50 a second: the stream outlasts the clicks
    const int code = run_shell({}, recorder_, [](Session& s) {
        for (int run = 0; run < 10; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            ASSERT_TRUE(s.load(kDev + "/app.html"));
            const auto result = s.js(
                "window.heard = [[], []]; window.frames_ = []; window.ended = false;"
                " const S = __SHELL__;"
                " const ch = new S.core.Channel(m => frames_.push(m.i)); ch.onclose = () => { ended = true; };"
                " for (const got of heard) await S.event.listen('tick', e => got.push(e.payload));"
                " await S.core.invoke('plugin:dorvi-screen|screen_capture_start',"
                "   {windowId: " + std::to_string(kFrames) + ", maxWidth: 10, fps: 50, onFrame: ch});"
                " const a = document.createElement('a'); a.href = '/app.html?no-content'; document.body.append(a);"
                " const clicks = setInterval(() => a.click(), 50);"
                " const emits = []; const end = performance.now() + 10000;"
                " while (performance.now() < end) {"
                "   emits.push(S.event.emit('tick', emits.length));"
                "   await new Promise(done => setTimeout(done, 10)); }"
                " clearInterval(clicks);"
                " const results = await Promise.allSettled(emits);"
                " return {emits: emits.length,"
                "   failed: results.filter(r => r.status !== 'fulfilled').map(r => String(r.reason))};",
                60);
            ASSERT_TRUE(result.contains("ok")) << result;
            const int emits = result["ok"]["emits"].get<int>();
            EXPECT_EQ(result["ok"]["failed"], nlohmann::json::array());
            const auto heard = [&] { return s.js("return heard.map(got => got.length);"); };
            EXPECT_TRUE(s.wait_until([&] { return heard() == ok({emits, emits}); }, 10)) << heard() << " of " << emits;
            EXPECT_TRUE(s.wait_until([&] { return s.js("return ended;") == ok(true); }, 30))
                << s.js("return frames_.length;");
            s.pump(0.3);
            const nlohmann::json each = count_to(emits);
            EXPECT_EQ(s.js("return heard.map(got => [...got].sort((a, b) => a - b));"), ok({each, each}));
            EXPECT_EQ(s.js("return frames_;"), ok(count_to(kFrames)));
            if (HasFailure()) break;
        }
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace shell_test
