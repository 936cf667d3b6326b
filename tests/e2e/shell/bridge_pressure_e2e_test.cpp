// The bridge under pressure, end to end: a page whose requests the engine keeps ending, a
// page that calls in bursts, a first mailbox open the engine drops, and page code that
// pretends its document leaves. A living page keeps hearing every event, and every call
// settles with its own answer.

#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/glib_ptr.h"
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

// A content rule of the engine's, on while wanted, that fails the page API's mailbox opens
// in the web process: the page's opens then fail at once, its calls and collects pass.
class RefusedOpens {
public:
    explicit RefusedOpens(Session& s) : s_(s) {
        const std::string rules =
            R"([{"trigger": {"url-filter": "__shell__/open"}, "action": {"type": "block"}}])";
        const std::string folder = std::string(g_get_user_cache_dir()) + "/refused-opens";
        store_ = webkit_user_content_filter_store_new(folder.c_str());
        base::GBytesPtr source(g_bytes_new(rules.data(), rules.size()));
        webkit_user_content_filter_store_save(
            store_, "refused-opens", source.get(), nullptr,
            [](GObject* object, GAsyncResult* result, gpointer data) {
                static_cast<RefusedOpens*>(data)->filter_ = webkit_user_content_filter_store_save_finish(
                    WEBKIT_USER_CONTENT_FILTER_STORE(object), result, nullptr);
                static_cast<RefusedOpens*>(data)->compiled_ = true;
            },
            this);
        EXPECT_TRUE(s_.wait_until([&] { return compiled_; }, 20));
        EXPECT_NE(filter_, nullptr);
    }
    ~RefusedOpens() {
        off();
        if (filter_) webkit_user_content_filter_unref(filter_);
        g_object_unref(store_);
    }
    RefusedOpens(const RefusedOpens&) = delete;
    RefusedOpens& operator=(const RefusedOpens&) = delete;

    void on() {
        if (filter_ && s_.view()) webkit_user_content_manager_add_filter(manager(), filter_);
    }
    void off() {
        if (filter_ && s_.view()) webkit_user_content_manager_remove_filter(manager(), filter_);
    }

private:
    WebKitUserContentManager* manager() { return webkit_web_view_get_user_content_manager(s_.view()); }

    Session& s_;
    WebKitUserContentFilterStore* store_ = nullptr;
    WebKitUserContentFilter* filter_ = nullptr;
    bool compiled_ = false;
};

// Links answered 204 end the page API's requests every 50 ms for 10 s while the page emits
// and listens and a stream runs; in every other run its opens fail for 5 of those seconds
// too, longer than the shell's grace. The document lives all along, so its two listeners
// hear every event once, every emit resolves, and the stream delivers each of its
// messages, then its end. Ten runs.
TEST_F(BridgePressureE2E, ListenersHearEveryEventWhileLinksAnswered204KeepEndingTheRequests) {
    constexpr int kFrames = 550;  // at 50 a second: the stream outlasts the clicks
    const int code = run_shell({}, recorder_, [](Session& s) {
        RefusedOpens refused_opens(s);
        for (int run = 0; run < 10; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            ASSERT_TRUE(s.load(kDev + "/app.html"));
            ASSERT_EQ(s.js(
                "window.heard = [[], []]; window.frames_ = []; window.ended = false; window.result = null;"
                " window.missed = 0; addEventListener('shell-missed-events', () => { missed += 1; });"
                " const S = __SHELL__;"
                " const ch = new S.core.Channel(m => frames_.push(m.i)); ch.onclose = () => { ended = true; };"
                " for (const got of heard) await S.event.listen('tick', e => got.push(e.payload));"
                " await S.core.invoke('plugin:dorvi-screen|screen_capture_start',"
                "   {windowId: " + std::to_string(kFrames) + ", maxWidth: 10, fps: 50, onFrame: ch});"
                " (async () => {"
                "   const a = document.createElement('a'); a.href = '/app.html?no-content'; document.body.append(a);"
                "   const clicks = setInterval(() => a.click(), 50);"
                "   const emits = []; const end = performance.now() + 10000;"
                "   while (performance.now() < end) {"
                "     emits.push(S.event.emit('tick', emits.length));"
                "     await new Promise(done => setTimeout(done, 10)); }"
                "   clearInterval(clicks);"
                "   const results = await Promise.allSettled(emits);"
                "   result = {emits: emits.length,"
                "     failed: results.filter(r => r.status !== 'fulfilled').map(r => String(r.reason))};"
                " })();"
                " return true;"),
                ok(true));
            if (run % 2) {
                s.pump(2);
                refused_opens.on();
                s.pump(5);
                refused_opens.off();
            }
            ASSERT_TRUE(s.wait_until([&] { return s.js("return result !== null;") == ok(true); }, 60));
            const auto result = s.js("return result;");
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
            EXPECT_EQ(s.js("return missed;"), ok(0));
            if (HasFailure()) break;
        }
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// Page code that dispatches pagehide itself, on its own window or on a same-origin frame's,
// changes nothing: the collector acts on the engine's own alone, so the documents keep
// their listeners and the shell keeps them.
TEST_F(BridgePressureE2E, APagehideThatPageCodeDispatchesChangesNothing) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js("window.got = []; window.frameGot = []; window.missed = 0;"
                       " addEventListener('shell-missed-events', () => { missed += 1; });"
                       " addEventListener('message', e => { if (e.data.got) frameGot = e.data.got; });"
                       " const listening = new Promise(done => addEventListener('message',"
                       "   e => { if (e.data.listening) done(); }));"
                       " const f = document.createElement('iframe'); f.src = '/listener_frame.html';"
                       " document.body.append(f); await listening;"
                       " await __SHELL__.event.listen('ping', e => got.push(e.payload));"
                       " return true;"),
                  ok(true));
        ASSERT_TRUE(s.app().emit("ping", 0));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return [got, frameGot];") == ok({{0}, {0}}); }));
        const std::string pagehides[] = {
            "dispatchEvent(new Event('pagehide'));",
            "dispatchEvent(new PageTransitionEvent('pagehide', {persisted: true}));",
            "document.querySelector('iframe').contentWindow.dispatchEvent(new Event('pagehide'));",
        };
        int ping = 0;
        for (const auto& pagehide : pagehides) {
            SCOPED_TRACE(pagehide);
            ASSERT_EQ(s.js(pagehide + " return true;"), ok(true));
            // Long enough for the shell to hear a leave and let the documents go.
            s.pump(0.5);
            ++ping;
            ASSERT_TRUE(s.app().emit("ping", ping));
            nlohmann::json each = count_to(ping + 1);
            EXPECT_TRUE(s.wait_until([&] { return s.js("return [got, frameGot];") == ok({each, each}); }, 5))
                << s.js("return [got, frameGot];");
        }
        EXPECT_EQ(s.js("return missed;"), ok(0));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// 20,000 calls at once, emits and invokes in turn: each settles with its own answer, and
// each of two listeners hears each event once.
TEST_F(BridgePressureE2E, ABurstOfCallsSettlesEveryOneWithItsAnswer) {
    constexpr int kCalls = 20000;
    const int code = run_shell({}, recorder_, [&](Session& s) {
        const auto result = s.js(
            "window.heard = [[], []]; const S = __SHELL__;"
            " for (const got of heard) await S.event.listen('burst', e => got.push(e.payload));"
            " const calls = [];"
            " for (let i = 0; i < " + std::to_string(kCalls) + "; i++)"
            "   calls.push(i % 2 ? S.core.invoke('plugin:path|join', {paths: ['/n', String(i)]})"
            "                    : S.event.emit('burst', i));"
            " const results = await Promise.allSettled(calls);"
            " return results.map((r, i) => r.status !== 'fulfilled' ? 'rejected: ' + r.reason"
            "   : i % 2 ? (r.value === '/n/' + i ? null : 'answer ' + r.value)"
            "   : (r.value === undefined ? null : 'answer ' + r.value))"
            "   .map((e, i) => e && i + ': ' + e).filter(e => e).slice(0, 5);",
            120);
        EXPECT_EQ(result, ok(nlohmann::json::array()));
        const auto heard = [&] { return s.js("return heard.map(got => got.length);"); };
        EXPECT_TRUE(s.wait_until([&] { return heard() == ok({kCalls / 2, kCalls / 2}); }, 30)) << heard();
        s.pump(0.3);
        nlohmann::json each = nlohmann::json::array();
        for (int i = 0; i < kCalls; i += 2) each.push_back(i);
        EXPECT_EQ(s.js("return heard.map(got => [...got].sort((a, b) => a - b));"), ok({each, each}));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// The page's first mailbox open is out when the engine's network process dies: the open
// (and with it every call that waits for it) may never be answered. It is asked again, and
// the page's listener listens. A shell of its own each time: the engine drops the open in
// about half of such kills, and only with its first network process.
TEST_F(BridgePressureE2E, CallsWaitingForAFirstOpenThatTheEngineDroppedSettle) {
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int code = run_shell({}, recorder_, [](Session& s) {
            ASSERT_TRUE(s.load(kDev + "/app.html"));
            ASSERT_EQ(s.js("window.heard = []; window.listening = null;"
                           " setTimeout(() => __SHELL__.event.listen('ping', e => heard.push(e.payload))"
                           "   .then(() => { listening = performance.now(); }, e => { listening = String(e); }), 100);"
                           " return true;"),
                      ok(true));
            // The loop, which answers the open, is held here meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            const auto network = engine_processes("WebKitNetworkPr");
            ASSERT_EQ(network.size(), 1u);
            ASSERT_EQ(::kill(network[0], SIGKILL), 0);
            EXPECT_TRUE(s.wait_until([&] { return s.js("return listening;") != ok(nullptr); }, 20));
            EXPECT_TRUE(s.js("return typeof listening;") == ok("number")) << s.js("return listening;");
            ASSERT_TRUE(s.app().emit("ping", 1));
            EXPECT_TRUE(s.wait_until([&] { return s.js("return heard;") == ok({1}); }, 10)) << s.js("return heard;");
            s.exit(0);
        });
        EXPECT_EQ(code, 0);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace shell_test
