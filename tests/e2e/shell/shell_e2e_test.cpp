// The shell end to end: real WebKitGTK windows under Xvfb with a window manager, pages
// served on the granted development origin http://localhost:3000, the real grant table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "loopback_server.h"
#include "shell/assets/asset_table.h"
#include "shell/gtk/web_window.h"
#include "shell_harness.h"

namespace shell_test {
namespace {

const std::string kDev = "http://localhost:3000";
const std::string kOther = "http://127.0.0.1:3000";  // same server, another origin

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
        // A body the page makes up cannot change its origin or crash the shell.
        ASSERT_TRUE(s.load(kOther + "/app.html"));
        EXPECT_EQ(s.js("const r = await fetch('shell-ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST',"
                       " body: JSON.stringify({origin: 'http://localhost:3000'})});"
                       " return [r.status, await r.json()];"),
                  ok(nlohmann::json::array({400, "Command plugin:app|version not allowed by ACL"})));
        EXPECT_EQ(s.js("const r = await fetch('shell-ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST',"
                       " headers: {'Content-Type': 'text/plain'}, body: '{not json'}); return r.status;"),
                  ok(400));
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
        s.pump(0.3);
        const auto before = w->outer_position();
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

TEST_F(ShellE2E, SlowPageKeepsNativeMemoryFlat) {
    constexpr int kMessages = 160;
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
    // Every message kept (or queued unsent) would be 60 MiB; the sender waits instead.
    const long early = recorder_.rss_kib[20];
    long peak = 0;
    for (std::size_t i = 20; i < recorder_.rss_kib.size(); ++i) peak = std::max(peak, recorder_.rss_kib[i]);
    EXPECT_LT(peak - early, 24 * 1024) << "resident size grew from " << early << " KiB to " << peak << " KiB";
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

TEST_F(ShellE2E, ExitRequestEndsTheLoopWithItsCode) {
    const int code = run_shell({}, recorder_, [](Session& s) { s.exit(7); });
    EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace shell_test
