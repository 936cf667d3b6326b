// The shell end to end: real WebKitGTK windows under Xvfb with a window manager, pages
// served on the granted development origin http://localhost:3000, the real grant table.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "shell/assets/asset_table.h"
#include "shell/core/invoke.h"
#include "shell/core/plugin.h"
#include "shell/core/delivery_budget.h"
#include "shell/gtk/bridge/mailbox.h"
#include "shell/gtk/web_window.h"
#include "shell_harness.h"

// Last: Xlib's macros (None, Status, ...) would clash with names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace shell_test {
namespace {

const std::string kDev = "http://localhost:3000";
const std::string kOther = "http://127.0.0.1:3000";  // same server, another origin

// Kills the web process that serves the page, as a crash would: the only one the shell runs.
bool crash_web_process(Session& s) {
    std::vector<pid_t> pids;
    if (!s.wait_until([&] { return (pids = web_processes()).size() == 1; }, 10)) return false;
    return ::kill(pids[0], SIGKILL) == 0;
}

class ShellE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(SHELL_TEST_PAGES, kDevPort); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<LoopbackServer> server_;
    Recorder recorder_;
};
std::unique_ptr<LoopbackServer> ShellE2E::server_;

TEST_F(ShellE2E, BridgeAdmitsOnlyGrantedCommandsFromGrantedOrigins) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        struct Case {
            std::string page;
            std::string call;
            nlohmann::json expected;
        };
        const Case cases[] = {
            {kDev + "/app.html", "plugin:app|version", ok("1.0.12")},
            {kDev + "/app.html", "plugin:window|set_title",
             refused("Command plugin:window|set_title not allowed by ACL")},
            {kDev + "/app.html", "plugin:nothing|here", refused("Command plugin:nothing|here not allowed by ACL")},
            {kOther + "/app.html", "plugin:app|version", refused("Command plugin:app|version not allowed by ACL")},
            {"shell://localhost/index.html", "plugin:app|version", ok("1.0.12")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.page + " " + c.call);
            ASSERT_TRUE(s.load(c.page));
            EXPECT_EQ(s.js("return await __SHELL__.core.invoke(" + nlohmann::json(c.call).dump() + ");"), c.expected);
        }
        // A page that no grant admits cannot send the shell anything: the engine blocks its
        // requests, whatever they carry, before they leave the web process.
        ASSERT_TRUE(s.load(kOther + "/app.html"));
        EXPECT_EQ(s.js("const r = await fetch('shell-ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST',"
                       " body: JSON.stringify({origin: 'http://localhost:3000'})});"
                       " return [r.status, await r.json()];"),
                  refused("Load failed"));
        EXPECT_EQ(s.js("const r = await fetch('shell-ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST',"
                       " headers: {'Content-Type': 'text/plain'}, body: '{not json'}); return r.status;"),
                  refused("Load failed"));
        // A body the granted page makes up cannot change its origin or crash the shell.
        ASSERT_TRUE(s.load(kDev + "/app.html"));
        EXPECT_EQ(s.js("const r = await fetch('shell-ipc://localhost/plugin%3Awindow%7Cset_title', {method: 'POST',"
                       " body: JSON.stringify({origin: 'shell://localhost'})});"
                       " return [r.status, await r.json()];"),
                  ok(nlohmann::json::array({400, "Command plugin:window|set_title not allowed by ACL"})));
        EXPECT_EQ(s.js("const r = await fetch('shell-ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST',"
                       " headers: {'Content-Type': 'text/plain'}, body: '{not json'}); return r.status;"),
                  ok(200));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellE2E, CrossOriginFrameInGrantedPageIsJudgedByItsOwnOrigin) {
    const int code = run_shell({kDev + "/outer.html", nullptr, {}, {}}, recorder_, [](Session& s) {
        ASSERT_TRUE(s.wait_until([&] { return s.js("return window.frameResults.length;") == ok(1); }));
        EXPECT_EQ(s.js("return window.frameResults[0];"),
                  ok({{"from", kOther}, {"result", {{"err", "Command plugin:app|version not allowed by ACL"}}}}));
        // The granted page itself is still admitted.
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A Blob body (or a FormData holding one) cannot be handed to the shell by the engine, and
// trying crashed it: the shell reads no request body at all. A refused origin gets its
// refusal; a granted one is answered from the address alone; the shell keeps answering.
TEST_F(ShellE2E, BlobBodiesNeitherCrashTheShellNorAreRead) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        const std::string blob = "new Blob(['x'])";
        const std::string form = "(() => { const f = new FormData(); f.append('a', new Blob(['x'])); return f; })()";
        for (const auto& body : {blob, form}) {
            SCOPED_TRACE(body);
            EXPECT_EQ(s.js("const r = await fetch('shell-ipc://localhost/plugin%3Aapp%7Cversion',"
                           " {method: 'POST', body: " + body + "}); return [r.status, await r.json()];"),
                      ok(nlohmann::json::array({200, "1.0.12"})));
        }
        // The same from a frame of another origin inside the granted page.
        ASSERT_EQ(s.js("window.frameOut = null; window.addEventListener('message', e => { window.frameOut = e.data; });"
                       " const f = document.createElement('iframe'); f.src = '" + kOther + "/blob-frame.html';"
                       " document.body.appendChild(f); return true;"),
                  ok(true));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return window.frameOut !== null;") == ok(true); }));
        // The engine blocks its requests before they leave the web process.
        EXPECT_EQ(s.js("return window.frameOut;"),
                  ok(nlohmann::json::array({"TypeError: Load failed", "TypeError: Load failed"})));

        // Still answering: arguments in the address, texts with every awkward character, and bytes.
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:path|join',"
                       " {paths: ['/a?b#c', 'd%20&e=f', 'ж\u00e9 +']});"),
                  ok("/a?b#c/d%20&e=f/ж\u00e9 +"));
        EXPECT_EQ(s.js("const png = new Uint8Array(await (await fetch('/pic.png')).arrayBuffer());"
                       " const img = await __SHELL__.core.invoke('plugin:image|from_bytes', png);"
                       " return await __SHELL__.core.invoke('plugin:image|size', {rid: img.rid ?? img});"),
                  s.js("const i = new Image(); i.src = '/pic.png'; await i.decode();"
                       " return {width: i.naturalWidth, height: i.naturalHeight};"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// The program's own content is for its own pages: no other origin may read it, a granted
// one neither; it still loads in the window.
TEST_F(ShellE2E, OwnContentIsNotReadableFromOtherOrigins) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        for (const auto& page : {kOther + "/app.html", kDev + "/app.html"}) {
            SCOPED_TRACE(page);
            ASSERT_TRUE(s.load(page));
            EXPECT_EQ(s.js("try { await fetch('shell://localhost/index.html'); return 'read'; }"
                           " catch (e) { return 'refused'; }"),
                      ok("refused"));
        }
        ASSERT_TRUE(s.load("shell://localhost/index.html"));
        EXPECT_EQ(s.js("return document.body.innerText.trim();"), ok("Loading Dorvi..."));
        EXPECT_EQ(s.js("return await (await fetch('shell://localhost/index.html')).text() !== '';"), ok(true));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// The page's own web Notification API follows the grants: the granted origin may use it,
// another origin is refused.
TEST_F(ShellE2E, WebNotificationPermissionFollowsTheGrants) {
    for (const auto& [origin, expected] : std::vector<std::pair<std::string, std::string>>{
             {kDev, "granted"}, {kOther, "denied"}}) {
        SCOPED_TRACE(origin);
        const int code = run_shell({origin + "/app.html", nullptr, {}, {}}, recorder_, [&](Session& s) {
            EXPECT_EQ(s.js("return await Notification.requestPermission();"), ok(expected));
            s.exit(0);
        });
        EXPECT_EQ(code, 0);
    }
}

// Every byte value twice, NULs among them, as a binary asset (a picture, a font) holds them.
std::vector<std::uint8_t> all_bytes() {
    std::vector<std::uint8_t> bytes;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

// Content served from the program's own table, with the path fallbacks.
class TableAssets final : public shell::AssetStore {
public:
    void setup() override {}
    std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) const override {
        static const std::map<std::string, std::string, std::less<>> files = {
            {"/index.html", "<p id=t>index</p>"},
            {"/about.html", "<p id=t>about</p>"},
            {"/docs/index.html", "<p id=t>docs</p>"},
        };
        if (key == "/font.woff2") return all_bytes();
        auto it = files.find(key);
        if (it == files.end()) return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    std::vector<shell::Asset> list_assets() const override { return {}; }
    std::vector<shell::CspHash> asset_csp_hashes(std::string_view) const override { return {}; }
};

TEST_F(ShellE2E, ContentSchemeServesThePlaceholderPage) {
    const int code = run_shell({"shell://localhost/", nullptr, {}, {}}, recorder_, [](Session& s) {
        for (const char* path : {"/", "/index.html", "/no/such/page"}) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(s.load(std::string("shell://localhost") + path));
            EXPECT_EQ(s.js("return document.body.innerText.trim();"), ok("Loading Dorvi..."));
        }
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellE2E, ContentSchemeFallsBackAlongThePathRules) {
    ShellOptions options{"shell://localhost/", std::make_unique<TableAssets>(), {}, {}};
    const int code = run_shell(std::move(options), recorder_, [](Session& s) {
        const std::pair<const char*, const char*> cases[] = {
            {"/", "index"}, {"/about", "about"}, {"/about.html", "about"}, {"/docs/", "docs"},
            {"/docs", "docs"}, {"/missing/deep", "index"},
        };
        for (const auto& [path, text] : cases) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(s.load(std::string("shell://localhost") + path));
            EXPECT_EQ(s.js("return document.getElementById('t').textContent;"), ok(text));
        }
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellE2E, ContentSchemeServesBinaryAssetsByteForByte) {
    ShellOptions options{"shell://localhost/", std::make_unique<TableAssets>(), {}, {}};
    const int code = run_shell(std::move(options), recorder_, [](Session& s) {
        const auto expected = all_bytes();
        EXPECT_EQ(s.js("const r = await fetch('/font.woff2');"
                       " return [r.headers.get('Content-Type'), Array.from(new Uint8Array(await r.arrayBuffer()))];"),
                  ok({"font/woff2", expected}));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellE2E, PageApiWindowCallsDriveTheRealWindow) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        auto* w = s.window();
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->is_decorated());
        ASSERT_TRUE(s.wait_until([&] { return w->is_focused(); }));
        const auto call = [&](const std::string& method) {
            return s.js("return await __SHELL__.window.getCurrentWindow()." + method + "();");
        };
        // Resize events reach the page.
        ASSERT_EQ(s.js("window.sizes = []; await __SHELL__.window.getCurrentWindow()"
                       ".onResized(e => window.sizes.push(e.payload)); return true;"),
                  ok(true));

        EXPECT_EQ(call("toggleMaximize"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return w->is_maximized(); }));
        EXPECT_EQ(call("isMaximized"), ok(true));
        ASSERT_TRUE(s.wait_until([&] {
            const auto size = w->inner_size();
            return s.js("const l = window.sizes[window.sizes.length - 1]; return l ? [l.width, l.height] : null;") ==
                   ok({size.width, size.height});
        }));
        EXPECT_EQ(call("toggleMaximize"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return !w->is_maximized(); }));
        EXPECT_EQ(call("isMaximized"), ok(false));

        EXPECT_EQ(call("minimize"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return w->is_minimized(); }));
        EXPECT_EQ(call("unminimize"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return !w->is_minimized(); }));

        // Hidden by the shell (as hide-on-close does), shown and focused again by the page.
        ASSERT_TRUE(s.app().find_window_by_label("main")->hide().ok());
        ASSERT_TRUE(s.wait_until([&] { return !w->is_visible(); }));
        EXPECT_EQ(call("show"), ok(nullptr));
        EXPECT_EQ(call("setFocus"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return w->is_visible() && w->is_focused(); }));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellE2E, StartDraggingMovesTheWindowWithTheRealPointer) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        auto* w = s.window();
        ASSERT_TRUE(s.wait_until([&] { return w->is_focused(); }));
        // The window manager may still be placing the window: start from where it stays.
        auto before = w->outer_position();
        ASSERT_TRUE(s.wait_until([&] {
            s.pump(0.2);
            const auto now = w->outer_position();
            const bool settled = now.x == before.x && now.y == before.y;
            before = now;
            return settled;
        }, 10));
        const int x = before.x + 300, y = before.y + 20;
        ASSERT_EQ(sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1"), 0);
        ASSERT_TRUE(s.wait_until([&] { return s.js("return window.dragResult || null;") == ok("ok"); }));
        for (int step = 1; step <= 10; ++step) {
            ASSERT_EQ(sh("xdotool mousemove " + std::to_string(x + 15 * step) + " " + std::to_string(y + 10 * step)), 0);
            s.pump(0.03);
        }
        ASSERT_EQ(sh("xdotool mouseup 1"), 0);
        ASSERT_TRUE(s.wait_until([&] {
            const auto after = w->outer_position();
            return std::abs(after.x - before.x - 150) <= 4 && std::abs(after.y - before.y - 100) <= 4;
        }, 5)) << "window at " << w->outer_position().x << "," << w->outer_position().y << " from " << before.x
               << "," << before.y;
        // Without the main button down there is nothing to drag with.
        EXPECT_TRUE(s.js("return await __SHELL__.window.getCurrentWindow().startDragging();").contains("err"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellE2E, ChannelDeliversInOrderThenTheEndNotice) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js("window.got = []; window.closedAfter = -1;"
                       "const ch = new __SHELL__.core.Channel(m => window.got.push(m.i));"
                       "ch.onclose = () => { window.closedAfter = window.got.length; };"
                       "return await __SHELL__.core.invoke('plugin:dorvi-screen|screen_capture_start',"
                       " {windowId: 200, maxWidth: 10, onFrame: ch});"),
                  ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return window.closedAfter;") == ok(200); }));
        nlohmann::json expected = nlohmann::json::array();
        for (int i = 0; i < 200; ++i) expected.push_back(i);
        EXPECT_EQ(s.js("return window.got;"), ok(expected));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// Events reach the documents that listen, frames included, and none that is gone.
TEST_F(ShellE2E, EventsReachOnlyTheLiveDocumentsThatListen) {
    const int code = run_shell({kDev + "/events_top.html", nullptr, {}, {}}, recorder_, [](Session& s) {
        ASSERT_TRUE(s.wait_until([&] { return s.js("return window.frameListening;") == ok(true); }));
        ASSERT_EQ(s.js("window.topGot = []; await __SHELL__.event.listen('ping', e => topGot.push(e.payload));"
                       " return true;"),
                  ok(true));
        ASSERT_TRUE(s.app().emit("ping", 1));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return [topGot, frameGot];") == ok({{1}, {1}}); }))
            << s.js("return [topGot, frameGot];");

        ASSERT_EQ(s.js("document.getElementById('f').remove(); return true;"), ok(true));
        s.pump(0.5);
        ASSERT_TRUE(s.app().emit("ping", 2));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return topGot;") == ok({1, 2}); }));
        s.pump(0.5);
        EXPECT_EQ(s.js("return [topGot, frameGot, lookups];"), ok({{1, 2}, {1}, 0}));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// One emit to many listeners reaches every one of them whole, over as many batches as
// their size takes.
TEST_F(ShellE2E, OneEmitReachesEveryListenerOfItsDocumentWhole) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js("window.got = []; const size = 256 * 1024;"
                       " for (let i = 0; i < 100; i++)"
                       "   await __SHELL__.event.listen('wide', e => got.push(e.payload.length === size &&"
                       "     e.payload.endsWith('z') ? i : -1));"
                       " await __SHELL__.event.emit('wide', 'a'.repeat(size - 1) + 'z'); return true;"),
                  ok(true));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return got.length;") == ok(100); }))
            << s.js("return got.length;");
        EXPECT_EQ(s.js("return got.every((v, i) => v === i);"), ok(true));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A document that never takes its messages loses only the events beyond its budget, their
// senders are told, and the page's own document goes on receiving. The stalled document is
// a mailbox the page opens by hand with a secret of its own and collects from only at the end.
TEST_F(ShellE2E, ADocumentThatNeverCollectsLosesOnlyTheEventsBeyondItsBudget) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js("window.marked = false; await __SHELL__.event.listen('mark', () => { marked = true; });"
                       " const headers = {'X-Shell-Document': 'b'.repeat(32), 'X-Shell-Collector': 'c'.repeat(32)};"
                       " window.raw = path => fetch('shell-ipc://localhost/' + path,"
                       "   {method: 'POST', headers, cache: 'no-store'});"
                       " window.stalled = await raw('__shell__/open');"
                       " const listen = (event, handler) => raw(encodeURIComponent('plugin:event|listen') + '?' +"
                       "   encodeURIComponent(JSON.stringify({event, target: {kind: 'Any'}, handler})));"
                       " return [(await listen('big', 1)).status, (await listen('mark', 2)).status];"),
                  ok({200, 200}));
        // Each message costs a little under 1 MiB.
        const std::size_t fit = shell::kMaxHeldBytesPerDocument / (1024 * 1024);
        const std::string pad(1024 * 1024 - 4096, 'x');
        for (std::size_t i = 0; i < fit + 6; ++i)
            EXPECT_EQ(bool(s.app().emit("big", {{"i", i}, {"pad", pad}})), i < fit) << i;
        EXPECT_EQ(s.js("return await __SHELL__.event.emit('big', 'x'.repeat(1 << 20)).then(() => 'sent', String);"),
                  ok("the event did not reach 1 listening document(s), which hold too much unread;"
                     " every other listener got it"));
        ASSERT_TRUE(s.app().emit("mark", true));
        // The page's own document is not held up by the stalled one.
        ASSERT_TRUE(s.wait_until([&] { return s.js("return marked;") == ok(true); }));

        nlohmann::json expected = nlohmann::json::array();
        for (std::size_t i = 0; i < fit; ++i) expected.push_back(i);
        expected.push_back("mark");
        // Collected as a collector would, from the collectors' own script world.
        EXPECT_EQ(s.js("const got = []; let taken = 0;"
                       " while (!got.includes('mark')) {"
                       "   const batch = JSON.parse(await window.webkit.messageHandlers.shellMailbox.postMessage("
                       "     'collect ' + 'c'.repeat(32) + ' ' + taken));"
                       "   taken = batch.shift(); batch.shift();"
                       "   for (const m of batch) got.push(m.id === 2 ? 'mark' : m.value.payload.i);"
                       " }"
                       " return got;",
                       std::nullopt, shell::gtk::kCollectorWorld),
                  ok(expected));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellE2E, SlowPageKeepsNativeMemoryFlat) {
    constexpr int kMessages = 320;
    constexpr int kBytes = 384 * 1024;
    const int code = run_shell({}, recorder_, [&](Session& s) {
        // The page takes 15 ms over each message; the sender is far faster.
        ASSERT_EQ(s.js("window.count = 0; window.ended = false;"
                       "const ch = new __SHELL__.core.Channel(m => { const t = performance.now();"
                       " while (performance.now() - t < 15) {} window.count += 1; });"
                       "ch.onclose = () => { window.ended = true; };"
                       "return await __SHELL__.core.invoke('plugin:dorvi-screen|screen_capture_start',"
                       " {windowId: " + std::to_string(kMessages) + ", maxWidth: " + std::to_string(kBytes) +
                       ", onFrame: ch});"),
                  ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return window.ended;") == ok(true); }, 60))
            << "page took " << s.js("return window.count;") << ", sent " << s.recorder().sent.load();
        EXPECT_EQ(s.js("return window.count;"), ok(kMessages));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
    std::lock_guard lock(recorder_.mutex);
    ASSERT_EQ(recorder_.rss_kib.size(), static_cast<std::size_t>(kMessages));
    // Every message kept (or queued unsent) would be 120 MiB; the sender waits instead. The
    // bound leaves room for what the engine and the allocator keep under load.
    const long early = recorder_.rss_kib[20];
    long peak = 0;
    for (std::size_t i = 20; i < recorder_.rss_kib.size(); ++i) peak = std::max(peak, recorder_.rss_kib[i]);
    EXPECT_LT(peak - early, 40 * 1024) << "resident size grew from " << early << " KiB to " << peak << " KiB";
}

// Loads the engine cancels while the document stays (a link answered 204, a link to a
// download, a navigation the page stops) end the page API's requests, not the document:
// its stream goes on, its listeners hear, and it opens new channels. A document that
// really goes ends its stream, and the sender learns it.
TEST_F(ShellE2E, ADocumentKeepsItsChannelsAndListenersThroughLoadsThatLeaveIt) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js("window.frames_ = 0; window.ended = false; window.pings = [];"
                       "const ch = new __SHELL__.core.Channel(() => { window.frames_ += 1; });"
                       "ch.onclose = () => { window.ended = true; };"
                       "await __SHELL__.event.listen('ping', e => pings.push(e.payload));"
                       "return await __SHELL__.core.invoke('plugin:dorvi-screen|screen_capture_start',"
                       " {windowId: 1000000, maxWidth: 10, fps: 100, onFrame: ch});"),
                  ok(nullptr));
        const auto frames = [&] {
            const auto n = s.js("return window.frames_;");
            return n.contains("ok") ? n["ok"].get<int>() : -1;
        };
        const auto finished_loads = [&] {
            std::lock_guard lock(s.recorder().mutex);
            return std::count_if(s.recorder().loads.begin(), s.recorder().loads.end(),
                                 [](const auto& l) { return l.first == shell::PageLoadStage::Finished; });
        };
        const std::string click = "const a = document.createElement('a'); document.body.append(a); a.href = ";
        struct Case {
            std::string action;  // empty: the engine's network process dies
            bool load_finishes;  // else the page's stop ends the load before anything is reported
        };
        const Case cases[] = {
            {click + "'/app.html?no-content'; a.click();", true},
            {click + "'/app.html?attachment=app.html'; a.click();", true},
            {"location.href = '/app.html?stopped'; window.stop();", false},
            {"", false},
        };
        int ping = 0;
        for (const auto& [action, load_finishes] : cases) {
            SCOPED_TRACE(action);
            const auto loads = finished_loads();
            ASSERT_TRUE(s.wait_until([&] { return frames() > 0; }));
            if (action.empty()) {
                const auto network = engine_processes("WebKitNetworkPr");
                ASSERT_EQ(network.size(), 1u);
                ASSERT_EQ(::kill(network[0], SIGKILL), 0);
            } else {
                ASSERT_EQ(s.js(action + " return null;"), ok(nullptr));
            }
            if (load_finishes) {
                ASSERT_TRUE(s.wait_until([&] { return finished_loads() > loads; }));
            }
            const int before = frames();
            EXPECT_TRUE(s.wait_until([&] { return frames() >= before + 20; }, 10)) << frames() << " after " << before;
            ++ping;
            ASSERT_TRUE(s.app().emit("ping", ping));
            EXPECT_TRUE(s.wait_until([&] { return s.js("return pings.includes(" + std::to_string(ping) + ");") == ok(true); }, 5));
            EXPECT_EQ(s.js("const got = []; await new Promise(done => {"
                           " const c = new __SHELL__.core.Channel(m => got.push(m.i)); c.onclose = done;"
                           " __SHELL__.core.invoke('plugin:dorvi-screen|screen_capture_start',"
                           " {windowId: 3, maxWidth: 1, onFrame: c}).catch(e => { got.push(String(e)); done(); }); });"
                           " return got;", 10),
                      ok({0, 1, 2}));
        }
        // Each time the page API opened its mailbox again: once the shell's wait is over the
        // document still takes its messages.
        s.pump(shell::gtk::kMailboxGraceMs / 1000.0 + 0.5);
        const int before = frames();
        EXPECT_TRUE(s.wait_until([&] { return frames() >= before + 20; }, 10)) << frames() << " after " << before;
        EXPECT_EQ(s.js("return window.ended;"), ok(false));
        EXPECT_EQ(s.recorder().refused.load(), 0);

        // A page that cannot open its mailbox again for longer than the shell waits is let
        // go: the sender learns it, and the page, once it can, ends the channel itself.
        ASSERT_EQ(s.js("window.stop(); const t = performance.now(); while (performance.now() - t < 4000) {}"
                       " return null;"),
                  ok(nullptr));
        EXPECT_TRUE(s.wait_until([&] { return s.recorder().refused.load() == 1; }, 5));
        EXPECT_TRUE(s.wait_until([&] { return s.js("return window.ended;") == ok(true); }, 5));

        ASSERT_EQ(s.js("return await __SHELL__.core.invoke('plugin:dorvi-screen|screen_capture_start',"
                       " {windowId: 1000000, maxWidth: 10, fps: 100, onFrame: new __SHELL__.core.Channel()});"),
                  ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return s.recorder().sent.load() > 5; }));
        ASSERT_TRUE(s.load(kDev + "/app.html"));
        EXPECT_TRUE(s.wait_until([&] { return s.recorder().refused.load() == 2; }, 5));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A command that takes a while, under a name the grant table admits: screen_list_windows
// answers {"n": n, "runs": how often n ran} after `ms`, from a thread of its own.
struct SlowCommand {
    std::mutex mutex;
    std::map<int, int> runs;
    std::vector<std::thread> threads;

    ~SlowCommand() {
        for (auto& t : threads) t.join();
    }
    shell::Plugin plugin() {
        auto builder = shell::new_plugin_builder("dorvi-screen");
        builder.invoke_handler([this](shell::Invocation invocation) {
            if (invocation.message.command != "screen_list_windows") return false;
            const auto* args = std::get_if<nlohmann::json>(&invocation.message.payload);
            const int n = args ? args->value("n", -1) : -1;
            const int ms = args ? args->value("ms", 0) : 0;
            std::lock_guard lock(mutex);
            threads.emplace_back([resolver = invocation.resolver, n, ms, count = ++runs[n]] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                resolver.resolve(nlohmann::json{{"n", n}, {"runs", count}});
            });
            return true;
        });
        return std::move(shell::try_build_plugin(std::move(builder))).value();
    }
    std::size_t started() {
        std::lock_guard lock(mutex);
        return runs.size();
    }
};

// The engine's network process dies while calls run: the engine may never settle their
// requests, yet each call settles within seconds with its own answer, and runs once. A page
// with its mailbox open hears of the restart; one without any learns it by waiting.
TEST_F(ShellE2E, CallsInFlightWhenTheNetworkProcessDiesSettleOnceWithTheirAnswers) {
    SlowCommand slow;
    ShellOptions options;
    options.compose = [&slow](shell::Builder& builder) { builder.add_plugin(slow.plugin()); };
    const int code = run_shell(std::move(options), recorder_, [&](Session& s) {
        constexpr int kCalls = 6;
        int first = 0;
        for (const bool mailbox : {true, false}) {
            SCOPED_TRACE(mailbox ? "with a mailbox" : "without one");
            ASSERT_TRUE(s.load(kDev + "/app.html"));
            ASSERT_EQ(s.js(std::string(mailbox ? "await __SHELL__.event.listen('x', () => {});" : "") +
                           "window.settled = {}; for (let i = 0; i < " + std::to_string(kCalls) + "; i++) {"
                           " const n = " + std::to_string(first) + " + i;"
                           " __SHELL__.core.invoke('plugin:dorvi-screen|screen_list_windows', {n, ms: 800 + 100 * i})"
                           "   .then(v => { settled[n] = v; }, e => { settled[n] = 'rejected: ' + e; }); }"
                           " return true;"),
                      ok(true));
            ASSERT_TRUE(s.wait_until([&] { return slow.started() == static_cast<std::size_t>(first + kCalls); }, 10));
            std::vector<pid_t> network;
            ASSERT_TRUE(s.wait_until([&] { return (network = engine_processes("WebKitNetworkPr")).size() == 1; }, 10));
            ASSERT_EQ(::kill(network[0], SIGKILL), 0);

            const auto settled = [&] { return s.js("return Object.keys(settled).length;"); };
            EXPECT_TRUE(s.wait_until([&] { return settled() == ok(kCalls); }, 12)) << settled();
            nlohmann::json expected = nlohmann::json::object();
            for (int n = first; n < first + kCalls; ++n) expected[std::to_string(n)] = {{"n", n}, {"runs", 1}};
            EXPECT_EQ(s.js("return settled;"), ok(expected));
            first += kCalls;
        }
        std::lock_guard lock(slow.mutex);
        for (const auto& [n, runs] : slow.runs) EXPECT_EQ(runs, 1) << n;
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A request whose headers pass their bound is refused before the shell reads them, and the
// same call asked again within the bound runs.
TEST_F(ShellE2E, ARequestWithHeadersPastTheirBoundIsRefused) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        EXPECT_EQ(s.js("const call = taken => fetch('shell-ipc://localhost/' + encodeURIComponent('plugin:app|version'),"
                       "   {method: 'POST', cache: 'no-store', headers: {'X-Shell-Document': 'e'.repeat(32),"
                       "    'X-Shell-Call': '1', 'X-Shell-Taken': taken}}).then(r => r.status);"
                       " return [await call('1' + ' 2'.repeat(512 * 1024)), await call('1')];"),
                  ok({431, 200}));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// Loads the engine ends while the page stays, again and again while the page emits: every
// emit resolves, and each listener hears each event once.
TEST_F(ShellE2E, EmitsThroughLoadsThatLeaveThePageResolveAndReachEachListenerOnce) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        struct Case {
            const char* name;
            std::string interrupt;
        };
        const Case cases[] = {
            {"window.stop()", "window.stop();"},
            {"a link answered 204", "const a = document.createElement('a'); document.body.append(a);"
                                    " a.href = '/app.html?no-content'; a.click(); a.remove();"},
        };
        constexpr int kEmits = 200;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(s.load(kDev + "/app.html"));
            EXPECT_EQ(s.js("window.heard = [[], []];"
                           " for (const got of heard) await __SHELL__.event.listen('tick', e => got.push(e.payload));"
                           " const emits = [];"
                           " for (let i = 0; i < " + std::to_string(kEmits) + "; i++) {"
                           "   emits.push(__SHELL__.event.emit('tick', i));"
                           "   if (i % 2) { " + c.interrupt + " }"
                           "   await new Promise(done => setTimeout(done, 5));"
                           " }"
                           " const results = await Promise.allSettled(emits);"
                           " return results.filter(r => r.status !== 'fulfilled').map(r => String(r.reason));",
                           60),
                      ok(nlohmann::json::array()));
            const auto heard = [&] { return s.js("return heard.map(got => got.length);"); };
            EXPECT_TRUE(s.wait_until([&] { return heard() == ok({kEmits, kEmits}); }, 10)) << heard();
            s.pump(0.3);
            nlohmann::json each = nlohmann::json::array();
            for (int i = 0; i < kEmits; ++i) each.push_back(i);
            EXPECT_EQ(s.js("return heard.map(got => [...got].sort((a, b) => a - b));"), ok({each, each}));
        }
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A callback id alone names a channel: handing it out opens the document's mailbox.
TEST_F(ShellE2E, ACallbackIdAloneReceivesItsChannel) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js("window.got = []; const id = __SHELL__.core.transformCallback(m => got.push(m));"
                       "return await __SHELL__.core.invoke('plugin:dorvi-screen|screen_capture_start',"
                       " {windowId: 2, maxWidth: 1, onFrame: '__CHANNEL__:' + id});"),
                  ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return got.length;") == ok(3); }, 10));
        EXPECT_EQ(s.js("return got;"), ok({{{"index", 0}, {"message", {{"i", 0}, {"data", "x"}}}},
                                          {{"index", 1}, {"message", {{"i", 1}, {"data", "x"}}}},
                                          {{"index", 2}, {"end", true}}}));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// Script messages carry no origin: the mailbox handler exists only in the collectors' own
// script world, out of reach of every page script, the granted page's and a frame's of
// another origin alike. There, it only collects what waits for the key of a collector that
// a live document of the web view registered through its origin-checked open: the
// document's secret, an unknown or a gone document's key (or anything else) is refused.
TEST_F(ShellE2E, TheMailboxHandlerIsOutOfPageScriptsReachAndGivesNothingWithoutALiveCollectorsKey) {
    const int code = run_shell({kDev + "/mailbox_top.html", nullptr, {}, {}}, recorder_, [](Session& s) {
        const std::string secret(32, '5');
        const std::string key(32, '7');
        const std::string other(32, '6');
        EXPECT_EQ(s.js("return typeof (window.webkit && window.webkit.messageHandlers.shellMailbox);"),
                  ok("undefined"));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return frameReady;") == ok(true); }));
        EXPECT_EQ(s.js("return await fromFrame('collect " + other + " 1');"), ok({{"err", "no handler"}}));

        // The page registers a document by hand and listens with it.
        ASSERT_EQ(s.js("const headers = {'X-Shell-Document': '" + secret + "', 'X-Shell-Collector': '" + key + "'};"
                       "window.box = await fetch('shell-ipc://localhost/__shell__/open', {method: 'POST', headers});"
                       "const args = encodeURIComponent(JSON.stringify({event: 'ping', target: {kind: 'Any'}, handler: 9}));"
                       "const r = await fetch('shell-ipc://localhost/plugin%3Aevent%7Clisten?' + args,"
                       " {method: 'POST', headers});"
                       "return [box.status, r.status];"),
                  ok({200, 200}));
        // Posted from the collectors' world, as a collector would.
        const auto post = [&](const std::string& message) {
            return s.js("return await window.webkit.messageHandlers.shellMailbox.postMessage(" + message +
                            ").then(v => JSON.parse(v), e => 'refused: ' + e.message);",
                        std::nullopt, shell::gtk::kCollectorWorld);
        };
        ASSERT_TRUE(s.app().emit("ping", 1));
        auto batch = post("'collect " + key + " 0'");
        // Its number, the moment through which it holds everything queued, then the messages.
        ASSERT_TRUE(batch["ok"][1].is_number()) << batch;
        batch["ok"].erase(1);
        EXPECT_EQ(batch, ok({1, {{"id", 9}, {"value", {{"event", "ping"}, {"id", 1}, {"payload", 1}}}}}));
        ASSERT_TRUE(s.app().emit("ping", 2));

        const std::pair<std::string, std::string> refusals[] = {
            {"'collect " + secret + " 1'", "no such mailbox"},
            {"'collect " + other + " 1'", "no such mailbox"},
            {"'leave " + other + "'", "no such mailbox"},
            {"'collect " + key + " x'", "a collect names the last batch taken"},
            {"'collect " + key + "'", "unknown mailbox message"},
            {"'collect " + key.substr(1) + " 1'", "a mailbox message needs its collector's key"},
            {"'" + key + " 1'", "a mailbox message needs its collector's key"},
            {"''", "a mailbox message needs its collector's key"},
            {"42", "a mailbox message is a text"},
            {"{key: '" + key + "'}", "a mailbox message is a text"},
        };
        for (const auto& [message, error] : refusals) {
            SCOPED_TRACE(message);
            EXPECT_EQ(post(message), ok("refused: " + error));
        }
        // An open without a collector gets no mailbox.
        EXPECT_EQ(s.js("const r = await fetch('shell-ipc://localhost/__shell__/open',"
                       " {method: 'POST', headers: {'X-Shell-Document': '" + other + "'}});"
                       " return [r.status, await r.json()];"),
                  ok(nlohmann::json::array({403, "a mailbox open needs the document's collector"})));

        // Another origin's document in the view: the key's document is gone with its page.
        ASSERT_TRUE(s.load(kOther + "/app.html"));
        EXPECT_EQ(post("'collect " + key + " 1'"), ok("refused: no such mailbox"));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// The page API and its collector meet before page code runs and speak only through a node
// that never enters the document: page code that hooks what events pass through, or calls
// for the meeting again, sees nothing of it and learns no key, while messages still arrive.
TEST_F(ShellE2E, PageCodeSeesNothingOfWhatPassesBetweenThePageApiAndItsCollector) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js("window.seen = [];"
                       " const note = (what, args) => seen.push(what + ' ' + Array.from(args).map(String).join(' '));"
                       " for (const name of ['dispatchEvent', 'addEventListener', 'removeEventListener']) {"
                       "   const original = EventTarget.prototype[name];"
                       "   EventTarget.prototype[name] = function () { note(name, arguments); return original.apply(this, arguments); }; }"
                       " const detail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;"
                       " Object.defineProperty(CustomEvent.prototype, 'detail', {get() {"
                       "   const d = detail.call(this); note('detail', [this.type, d]); return d; }});"
                       " const related = Object.getOwnPropertyDescriptor(MouseEvent.prototype, 'relatedTarget').get;"
                       " Object.defineProperty(MouseEvent.prototype, 'relatedTarget', {get() {"
                       "   const t = related.call(this); note('relatedTarget', [this.type]); return t; }});"
                       " for (const key of ['detail', 'relatedTarget', 'done', 'fail'])"
                       "   Object.defineProperty(Object.prototype, key, {set(v) { note('set ' + key, [v]); }, configurable: true});"
                       " for (const type of ['shell-page-api', 'shell-collector-key', 'shell-batch'])"
                       "   document.addEventListener(type, e => note('heard', [type]), true);"
                       " document.dispatchEvent(new Event('shell-collector'));"
                       " window.got = []; await __SHELL__.event.listen('ping', e => got.push(e.payload)); return true;"),
                  ok(true));
        ASSERT_TRUE(s.app().emit("ping", 1));
        ASSERT_TRUE(s.wait_until([&] { return s.js("return got;") == ok({1}); }));
        // What page code saw of events: its own, and nothing of the meeting or the collects.
        EXPECT_EQ(s.js("return seen.filter(x => !/^(add|remove)EventListener (shell-(page-api|collector-key|batch)|ping) /.test(x)"
                       " && x !== 'dispatchEvent [object Event]');"),
                  ok(nlohmann::json::array()));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellE2E, PageLoadStagesReachTheHookAlsoForAFailedNavigation) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        const auto stages_for = [&](const std::string& url) {
            std::vector<shell::PageLoadStage> out;
            std::lock_guard lock(s.recorder().mutex);
            for (const auto& [stage, u] : s.recorder().loads)
                if (u.rfind(url, 0) == 0) out.push_back(stage);
            return out;
        };
        const std::vector<shell::PageLoadStage> both = {shell::PageLoadStage::Started, shell::PageLoadStage::Finished};
        EXPECT_EQ(stages_for(kDev + "/app.html"), both);
        // Nothing listens on loopback port 3001: the navigation fails and still finishes
        // (with the address the view shows then, the page it kept).
        ASSERT_TRUE(s.load("http://localhost:3001/"));
        {
            std::lock_guard lock(s.recorder().mutex);
            const auto& loads = s.recorder().loads;
            ASSERT_GE(loads.size(), 2u);
            EXPECT_EQ(loads[loads.size() - 2], std::make_pair(shell::PageLoadStage::Started, std::string("http://localhost:3001/")));
            EXPECT_EQ(loads.back().first, shell::PageLoadStage::Finished);
        }
        ASSERT_TRUE(s.load(kDev + "/app.html"));
        // eval_script reaches the document now shown.
        const auto webview = s.app().find_webview_by_label("main");
        ASSERT_TRUE(webview.has_value());
        // Sent again while waiting: under load the view may still replace its document
        // (the failed navigation's page) after the load above has been reported.
        EXPECT_TRUE(s.wait_until([&] {
            EXPECT_TRUE(webview->eval_script("document.title = 'evaluated';").ok());
            return s.js("return document.title;") == ok("evaluated");
        }));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// Nothing listens on port 3002 until the test starts a server there.
TEST_F(ShellE2E, AFailedLoadShowsTheShellsOwnPageUntilARetryReachesTheSite) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        const std::string down = "http://localhost:3002/app.html?q=<b>&r='s'";
        ASSERT_TRUE(s.load(down));
        // Asked again and again: a question sent while the document is replaced gets no answer.
        const auto error_page = [&] { return s.js("return !!document.getElementById('retry');", 2) == ok(true); };
        ASSERT_TRUE(s.wait_until(error_page));
        const std::string failed = webkit_web_view_get_uri(s.view());
        EXPECT_EQ(failed, "http://localhost:3002/app.html?q=%3Cb%3E&r=%27s%27");
        const auto page = s.js(R"(return {
            origin: location.origin, title: document.title,
            heading: document.querySelector('h1').textContent,
            reason: document.querySelector('.reason').textContent,
            address: document.querySelector('.address').textContent,
            retry: [document.getElementById('retry').textContent, document.getElementById('retry').dataset.address],
            injected: document.querySelectorAll('b').length};)");
        ASSERT_TRUE(page.contains("ok")) << page;
        EXPECT_EQ(page["ok"]["origin"], "shell://localhost");
        EXPECT_EQ(page["ok"]["title"], "Не удалось открыть сайт");
        EXPECT_EQ(page["ok"]["heading"], "Не удалось открыть сайт");
        EXPECT_EQ(page["ok"]["reason"].get<std::string>().rfind("Причина: ", 0), 0u) << page;
        EXPECT_NE(page["ok"]["reason"].get<std::string>().find("localhost"), std::string::npos) << page;
        EXPECT_EQ(page["ok"]["address"], failed);
        EXPECT_EQ(page["ok"]["retry"], nlohmann::json::array({"Повторить", failed}));
        EXPECT_EQ(page["ok"]["injected"], 0);
        // The program's own content: the shell admits its calls as such.
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        EXPECT_EQ(s.js("return await __SHELL__.window.getCurrentWindow().isMaximized();"), ok(false));
        // Its own load finished too, so the page-load hook runs on it.
        ASSERT_TRUE(s.wait_until([&] {
            std::lock_guard lock(s.recorder().mutex);
            const auto& loads = s.recorder().loads;
            return loads.size() >= 2 && loads[loads.size() - 2] == std::make_pair(shell::PageLoadStage::Started, failed) &&
                   loads.back() == std::make_pair(shell::PageLoadStage::Finished, failed);
        }));

        // Still down: the retry shows the page again. Up: it loads the failed address.
        ASSERT_EQ(s.js("window.before = true; document.getElementById('retry').click(); return null;"), ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] {
            return s.js("return !!document.getElementById('retry') && !window.before;", 2) == ok(true);
        }));
        {
            LoopbackServer up(SHELL_TEST_PAGES, 3002);
            ASSERT_EQ(s.js("document.getElementById('retry').click(); return null;"), ok(nullptr));
            ASSERT_TRUE(s.wait_until([&] { return s.js("return location.href;", 2) == ok(failed); }));
            EXPECT_EQ(s.js("return document.getElementById('text').textContent;"), ok("plain page"));
        }

        // F5 on the error page tries the failed address again, like the button.
        ASSERT_TRUE(s.load(down));
        ASSERT_TRUE(s.wait_until(error_page));
        LoopbackServer up(SHELL_TEST_PAGES, 3002);
        ASSERT_TRUE(s.wait_until([&] { return s.window()->is_focused(); }));
        ASSERT_EQ(sh("xdotool key F5"), 0);
        ASSERT_TRUE(s.wait_until([&] { return s.js("return location.href;", 2) == ok(failed); }));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A navigation the engine hands elsewhere is no failure: the page that started it stays.
TEST_F(ShellE2E, ADownloadOrAnotherProgramsAddressLeavesThePage) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        for (const char* target : {"/pic.png", "mailto:someone@example.org"}) {
            SCOPED_TRACE(target);
            ASSERT_EQ(s.js(std::string("window.mark = 7; location.href = ") + nlohmann::json(target).dump() + "; return null;"),
                      ok(nullptr));
            s.pump(1.5);
            EXPECT_EQ(s.js("return [window.mark, location.href, !!document.getElementById('retry')];"),
                      ok({7, kDev + "/app.html", false}));
        }
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// F5 and Ctrl+R reload the page, unless the page keeps the key for itself.
TEST_F(ShellE2E, F5AndCtrlRReloadThePage) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_TRUE(s.wait_until([&] { return s.window()->is_focused(); }));
        for (const char* key : {"F5", "ctrl+r"}) {
            SCOPED_TRACE(key);
            ASSERT_EQ(s.js("window.mark = 1; return null;"), ok(nullptr));
            ASSERT_EQ(sh(std::string("xdotool key ") + key), 0);
            ASSERT_TRUE(s.wait_until([&] {
                return s.js("return window.mark === undefined && !!document.getElementById('text');", 2) == ok(true);
            }));
        }
        ASSERT_EQ(s.js("window.mark = 1; window.addEventListener('keydown', e => e.preventDefault()); return null;"),
                  ok(nullptr));
        ASSERT_EQ(sh("xdotool key F5"), 0);
        s.pump(1.0);
        EXPECT_EQ(s.js("return window.mark;"), ok(1));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// A crash of the web process ends what was bound to its documents (the sender of a stream
// learns that the page is gone); the window loads its page again, where the bridge answers.
TEST_F(ShellE2E, AfterAWebProcessCrashThePageComesBackAndItsChannelsEnd) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        ASSERT_EQ(s.js("window.count = 0; const ch = new __SHELL__.core.Channel(() => { window.count += 1; });"
                       " return await __SHELL__.core.invoke('plugin:dorvi-screen|screen_capture_start',"
                       " {windowId: 100000, maxWidth: 100, onFrame: ch});"),
                  ok(nullptr));
        ASSERT_TRUE(s.wait_until([&] { return s.recorder().sent.load() > 10; }));
        ASSERT_TRUE(crash_web_process(s));
        ASSERT_TRUE(s.wait_until([&] { return s.recorder().refused.load() == 1; }, 10))
            << "sent " << s.recorder().sent.load();
        const auto page_back = [&] {
            return s.js("return window.count === undefined && !!document.getElementById('text');", 2) == ok(true);
        };
        ASSERT_TRUE(s.wait_until(page_back));
        EXPECT_EQ(s.js("return await __SHELL__.core.invoke('plugin:app|version');"), ok("1.0.12"));
        ASSERT_EQ(s.js("window.got = 0; window.ended = false;"
                       " const ch = new __SHELL__.core.Channel(() => { window.got += 1; });"
                       " ch.onclose = () => { window.ended = true; };"
                       " return await __SHELL__.core.invoke('plugin:dorvi-screen|screen_capture_start',"
                       " {windowId: 5, maxWidth: 10, onFrame: ch});"),
                  ok(nullptr));
        EXPECT_TRUE(s.wait_until([&] { return s.js("return [window.got, window.ended];") == ok({5, true}); }))
            << s.js("return [window.got, window.ended];");
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// The page loaded again after a crash cannot be reached: the shell's error page, with the retry.
TEST_F(ShellE2E, AfterACrashWhileTheSiteIsDownTheErrorPageOffersTheRetry) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        const std::string address = "http://localhost:3002/app.html";
        {
            LoopbackServer up(SHELL_TEST_PAGES, 3002);
            ASSERT_TRUE(s.load(address));
        }
        ASSERT_TRUE(crash_web_process(s));
        EXPECT_TRUE(s.wait_until([&] {
            return s.js("return [location.origin, document.getElementById('retry').dataset.address];", 2) ==
                   ok({"shell://localhost", address});
        }));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// Crash after crash: the page is loaded again three times, then the shell's error page
// says why. When that page's process dies too, the page comes back, at once and then after
// a pause: a dead view would answer nothing. F5 is still the user's way back to the page.
TEST_F(ShellE2E, AWebProcessThatKeepsCrashingEndsOnTheErrorPage) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        const auto page_back = [&] {
            return s.js("return window.mark === undefined && !!document.getElementById('text');", 2) == ok(true);
        };
        for (int crash = 1; crash <= 3; ++crash) {
            SCOPED_TRACE(crash);
            ASSERT_EQ(s.js("window.mark = 1; return null;"), ok(nullptr));
            ASSERT_TRUE(crash_web_process(s));
            ASSERT_TRUE(s.wait_until(page_back));
        }
        ASSERT_TRUE(crash_web_process(s));
        ASSERT_TRUE(s.wait_until([&] {
            return s.js("return [location.origin, document.getElementById('retry').dataset.address];", 2) ==
                   ok({"shell://localhost", kDev + "/app.html"});
        }));
        EXPECT_EQ(s.js("return document.querySelector('.reason').textContent;"),
                  ok("Причина: процесс страницы аварийно завершился"));

        for (int death = 1; death <= 2; ++death) {
            SCOPED_TRACE(death);
            ASSERT_EQ(s.js("window.mark = 1; return null;"), ok(nullptr));
            ASSERT_TRUE(crash_web_process(s));
            EXPECT_TRUE(s.wait_until([&] {
                return s.js("return [window.mark === undefined, document.querySelector('.reason').textContent];", 2) ==
                       ok({true, "Причина: процесс страницы аварийно завершился"});
            }));
        }
        ASSERT_TRUE(s.window()->alive());
        ASSERT_TRUE(s.wait_until([&] { return s.window()->is_focused(); }));
        ASSERT_EQ(sh("xdotool key F5"), 0);
        ASSERT_TRUE(s.wait_until(page_back));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// Another client's window (a tray, a captured window) can go while a request names it; GDK
// would end the program on the error. GDK's traps still see every error, that one too.
TEST_F(ShellE2E, AnXErrorAboutAWindowThatWentAwayLeavesTheProgramRunning) {
    const int code = run_shell({}, recorder_, [](Session& s) {
        GdkDisplay* gdk = gdk_display_get_default();
        Display* display = gdk_x11_display_get_xdisplay(gdk);
        const Window root = DefaultRootWindow(display);
        const Window gone = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow(display, gone);
        int x = 0, y = 0;
        Window child = 0;
        // Untrapped, as GTK's own requests on a vanished window are.
        EXPECT_FALSE(XTranslateCoordinates(display, gone, root, 0, 0, &x, &y, &child));
        XMoveWindow(display, gone, 5, 5);
        XSync(display, False);
        gdk_x11_display_error_trap_push(gdk);
        XGetAtomName(display, 0x7fffffff);
        EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk), BadAtom);
        gdk_x11_display_error_trap_push(gdk);
        XMoveWindow(display, gone, 6, 6);
        EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk), BadWindow);
        // Untrapped again, after GDK's traps have put their handler back.
        XMoveWindow(display, gone, 7, 7);
        XSync(display, False);
        EXPECT_EQ(s.js("return 1 + 1;"), ok(2));
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ShellE2E, ExitRequestEndsTheLoopWithItsCode) {
    const int code = run_shell({}, recorder_, [](Session& s) { s.exit(7); });
    EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace shell_test
