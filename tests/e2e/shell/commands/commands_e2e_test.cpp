// Every granted command from a granted page answers; path results on the session's known
// environment; images round trip through the page API.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "commands_session.h"
#include "config/permissions/permissions.h"

namespace shell_test {
namespace {

// Each test of this suite gets its own Recorder, while the loopback server that serves the command
// pages is shared by every test and lives from before the first test to after the last.
class CommandsE2E : public ::testing::Test {
protected:
    // The server starts once for the whole suite, serving the files under COMMANDS_TEST_PAGES on
    // kDevPort, so each test's page and its fetches of /pic.png come from it.
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(COMMANDS_TEST_PAGES, kDevPort); }
    // Resetting the only owner of the server stops it once the last test of the suite has run.
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<LoopbackServer> server_;
    // Handed to run_with_plugins by each test.
    Recorder recorder_;
};
// The static pointer stays empty outside SetUpTestSuite and TearDownTestSuite.
std::unique_ptr<LoopbackServer> CommandsE2E::server_;

// The arguments of each granted key, as a function of what the pass made so far (`c`):
// resources made up front and the answers of earlier keys (c.r[key]).
const char* kArgumentTable = R"JS(({
  "plugin:app|bundle_type": c => ({}),
  "plugin:app|identifier": c => ({}),
  "plugin:app|name": c => ({}),
  "plugin:app|register_listener": c => ({event: "pass", handler: c.channel}),
  "plugin:app|remove_listener": c => ({event: "pass", channelId: c.channel.id}),
  "plugin:app|shell_version": c => ({}),
  "plugin:app|supports_multiple_windows": c => ({}),
  "plugin:app|version": c => ({}),
  "plugin:dorvi-screen|screen_capture_start": c => ({windowId: 1, fps: 1, onFrame: new S.core.Channel()}),
  "plugin:dorvi-screen|screen_capture_stop": c => ({}),
  "plugin:dorvi-screen|screen_list_windows": c => ({}),
  "plugin:event|emit": c => ({event: "pass", payload: 1}),
  "plugin:event|emit_to": c => ({target: {kind: "Window", label: "main"}, event: "pass", payload: 2}),
  "plugin:event|listen": c => ({event: "pass", target: {kind: "Any"}, handler: S.core.transformCallback(() => {})}),
  "plugin:event|unlisten": c => ({event: "pass", eventId: c.r["plugin:event|listen"].ok}),
  "plugin:image|from_bytes": c => ({bytes: c.png}),
  "plugin:image|from_path": c => ({path: c.pngPath}),
  "plugin:image|new": c => ({rgba: [1, 2, 3, 4], width: 1, height: 1}),
  "plugin:image|rgba": c => ({rid: c.image}),
  "plugin:image|size": c => ({rid: c.image}),
  "plugin:menu|append": c => ({rid: c.menu, kind: "Menu", items: [{id: "appended", text: "Appended"}]}),
  "plugin:menu|create_default": c => ({}),
  "plugin:menu|get": c => ({rid: c.menu, kind: "Menu", id: "appended"}),
  "plugin:menu|insert": c => ({rid: c.menu, kind: "Menu", items: [{text: "Inserted"}], position: 0}),
  "plugin:menu|is_checked": c => ({rid: c.check, kind: "Check"}),
  "plugin:menu|is_enabled": c => ({rid: c.item, kind: "MenuItem"}),
  "plugin:menu|items": c => ({rid: c.menu, kind: "Menu"}),
  "plugin:menu|new": c => ({kind: "MenuItem", options: {text: "New"}}),
  "plugin:menu|popup": c => ({rid: c.menu, kind: "Menu", window: "main", at: {x: 40, y: 40}}),
  "plugin:menu|prepend": c => ({rid: c.menu, kind: "Menu", items: [{text: "Prepended"}]}),
  "plugin:menu|remove": c => ({rid: c.menu, kind: "Menu", item: [c.removable, "MenuItem"]}),
  "plugin:menu|remove_at": c => ({rid: c.sub, kind: "Submenu", position: 0}),
  "plugin:menu|set_accelerator": c => ({rid: c.item, kind: "MenuItem", accelerator: "CmdOrCtrl+K"}),
  "plugin:menu|set_as_app_menu": c => ({rid: c.appMenu}),
  "plugin:menu|set_as_help_menu_for_nsapp": c => ({rid: c.sub}),
  "plugin:menu|set_as_window_menu": c => ({rid: c.appMenu, window: "main"}),
  "plugin:menu|set_as_windows_menu_for_nsapp": c => ({rid: c.sub}),
  "plugin:menu|set_checked": c => ({rid: c.check, kind: "Check", checked: true}),
  "plugin:menu|set_enabled": c => ({rid: c.item, kind: "MenuItem", enabled: false}),
  "plugin:menu|set_icon": c => ({rid: c.icon, kind: "Icon", icon: c.image}),
  "plugin:menu|set_text": c => ({rid: c.item, kind: "MenuItem", text: "Renamed"}),
  "plugin:menu|text": c => ({rid: c.item, kind: "MenuItem"}),
  "plugin:notification|batch": c => ({notifications: [{title: "pass batch"}]}),
  "plugin:notification|cancel": c => ({notifications: [1]}),
  "plugin:notification|check_permissions": c => ({}),
  "plugin:notification|create_channel": c => ({id: "pass", name: "Pass"}),
  "plugin:notification|delete_channel": c => ({id: "pass"}),
  "plugin:notification|get_active": c => ({}),
  "plugin:notification|get_pending": c => ({}),
  "plugin:notification|is_permission_granted": c => ({}),
  "plugin:notification|list_channels": c => ({}),
  "plugin:notification|notify": c => ({options: {title: "pass notify"}}),
  "plugin:notification|permission_state": c => ({}),
  "plugin:notification|register_action_types": c => ({types: []}),
  "plugin:notification|register_listener": c => ({event: "notification", handler: new S.core.Channel()}),
  "plugin:notification|remove_active": c => ({notifications: []}),
  "plugin:notification|remove_listener": c => ({event: "notification", channelId: 1}),
  "plugin:notification|request_permission": c => ({}),
  "plugin:notification|show": c => ({options: {title: "pass show"}}),
  "plugin:path|basename": c => ({path: "/a/b.txt", ext: ".txt"}),
  "plugin:path|dirname": c => ({path: "/a/b.txt"}),
  "plugin:path|extname": c => ({path: "/a/b.txt"}),
  "plugin:path|is_absolute": c => ({path: "/a"}),
  "plugin:path|join": c => ({paths: ["a", "b"]}),
  "plugin:path|normalize": c => ({path: "a/./b/../c"}),
  "plugin:path|resolve": c => ({paths: ["/a", "b"]}),
  "plugin:path|resolve_directory": c => ({directory: S.path.BaseDirectory.AppData, path: "x"}),
  "plugin:resources|close": c => ({rid: c.closable}),
  "plugin:tray|get_by_id": c => ({id: "pass-tray"}),
  "plugin:tray|new": c => ({options: {id: "pass-new", tooltip: "new"}}),
  "plugin:tray|remove_by_id": c => ({id: "pass-new"}),
  "plugin:tray|set_icon": c => ({rid: c.tray, icon: c.image}),
  "plugin:tray|set_icon_as_template": c => ({rid: c.tray, asTemplate: false}),
  "plugin:tray|set_icon_with_as_template": c => ({rid: c.tray, icon: c.image, asTemplate: false}),
  "plugin:tray|set_menu": c => ({rid: c.tray, menu: [c.menu, "Menu"]}),
  "plugin:tray|set_show_menu_on_left_click": c => ({rid: c.tray, onLeft: false}),
  "plugin:tray|set_temp_dir_path": c => ({rid: c.tray, path: "/tmp"}),
  "plugin:tray|set_title": c => ({rid: c.tray, title: "Title"}),
  "plugin:tray|set_tooltip": c => ({rid: c.tray, tooltip: "Tip"}),
  "plugin:tray|set_visible": c => ({rid: c.tray, visible: true}),
  "plugin:updater|check": c => ({}),
  "plugin:updater|download": c => ({rid: 999999, onEvent: new S.core.Channel()}),
  "plugin:updater|download_and_install": c => ({rid: 999999, onEvent: new S.core.Channel()}),
  "plugin:updater|install": c => ({rid: 999999}),
  "plugin:webview|get_all_webviews": c => ({}),
  "plugin:webview|internal_toggle_devtools": c => ({}),
  "plugin:webview|webview_position": c => ({label: "main"}),
  "plugin:webview|webview_size": c => ({}),
  "plugin:window|activity_name": c => ({label: "main"}),
  "plugin:window|available_monitors": c => ({}),
  "plugin:window|close": c => ({label: "main"}),
  "plugin:window|current_monitor": c => ({label: "main"}),
  "plugin:window|cursor_position": c => ({}),
  "plugin:window|get_all_windows": c => ({}),
  "plugin:window|inner_position": c => ({label: "main"}),
  "plugin:window|inner_size": c => ({label: "main"}),
  "plugin:window|internal_toggle_maximize": c => ({label: "main"}),
  "plugin:window|is_always_on_top": c => ({label: "main"}),
  "plugin:window|is_closable": c => ({label: "main"}),
  "plugin:window|is_decorated": c => ({label: "main"}),
  "plugin:window|is_enabled": c => ({label: "main"}),
  "plugin:window|is_focused": c => ({label: "main"}),
  "plugin:window|is_fullscreen": c => ({label: "main"}),
  "plugin:window|is_maximizable": c => ({label: "main"}),
  "plugin:window|is_maximized": c => ({label: "main"}),
  "plugin:window|is_minimizable": c => ({label: "main"}),
  "plugin:window|is_minimized": c => ({label: "main"}),
  "plugin:window|is_resizable": c => ({label: "main"}),
  "plugin:window|is_visible": c => ({label: "main"}),
  "plugin:window|minimize": c => ({label: "main"}),
  "plugin:window|monitor_from_point": c => ({x: 1, y: 1}),
  "plugin:window|outer_position": c => ({label: "main"}),
  "plugin:window|outer_size": c => ({label: "main"}),
  "plugin:window|primary_monitor": c => ({}),
  "plugin:window|scale_factor": c => ({label: "main"}),
  "plugin:window|scene_identifier": c => ({label: "main"}),
  "plugin:window|set_focus": c => ({label: "main"}),
  "plugin:window|show": c => ({label: "main"}),
  "plugin:window|start_dragging": c => ({label: "main"}),
  "plugin:window|theme": c => ({label: "main"}),
  "plugin:window|title": c => ({label: "main"}),
  "plugin:window|toggle_maximize": c => ({label: "main"}),
  "plugin:window|unminimize": c => ({label: "main"}),
}))JS";

// Keys of the shell's own namespaces that answer with an error in this setting, and why.
const std::set<std::string> kExpectedErrors = {
    "plugin:window|start_dragging",  // no mouse button is held down on the window
};

// Calls each granted key once, in the order dorvi::granted_command_keys() yields them, with
// arguments from kArgumentTable; an error is allowed only if it is neither an unknown command nor
// an ACL refusal, and for the shell's own namespaces only if the key is listed in kExpectedErrors.
TEST_F(CommandsE2E, EveryGrantedKeyAnswersFromAGrantedPage) {
    // run_with_plugins returns the shell's exit code, which the closing s.exit(0) makes 0 when the
    // session ends normally.
    const int code = run_with_plugins(recorder_, [](Session& s) {
        // The resources the table refers to, made through the page API.
        const std::string setup = std::string("const S = __SHELL__; const table = ") + kArgumentTable + R"JS(;
          const c = {r: {}};
          c.png = Array.from(new Uint8Array(await (await fetch("/pic.png")).arrayBuffer()));
          c.pngPath = )JS" + nlohmann::json(std::string(COMMANDS_TEST_PAGES) + "/pic.png").dump() + R"JS(;
          c.channel = new S.core.Channel();
          c.image = (await S.image.Image.new([9, 9, 9, 9], 1, 1)).rid;
          c.closable = (await S.image.Image.new([0, 0, 0, 0], 1, 1)).rid;
          const item = await S.menu.MenuItem.new({text: "Item"});
          const removable = await S.menu.MenuItem.new({text: "Removable"});
          const check = await S.menu.CheckMenuItem.new({text: "Check", checked: false});
          const icon = await S.menu.IconMenuItem.new({text: "Icon"});
          const sub = await S.menu.Submenu.new({text: "Sub", items: [{text: "In sub"}]});
          const menu = await S.menu.Menu.new({items: [item, removable, check, icon, sub]});
          c.item = item.rid; c.removable = removable.rid; c.check = check.rid; c.icon = icon.rid;
          c.sub = sub.rid; c.menu = menu.rid;
          c.appMenu = (await S.menu.Menu.default()).rid;
          c.tray = (await S.tray.TrayIcon.new({id: "pass-tray", tooltip: "pass"})).rid;
          // The page keeps its window open when asked to close.
          await S.window.getCurrentWindow().onCloseRequested(e => e.preventDefault());
          window.passTable = table; window.passContext = c;
          return Object.keys(table);)JS";
        // The setup builds resources with real page API calls before any key runs, so rids such as
        // c.menu or c.tray name live objects; it returns the table's keys for the coverage check
        // below.
        const auto keys = s.js(setup);
        // A missing "ok" means the setup script itself failed, and the whole result is printed to
        // show why.
        ASSERT_TRUE(keys.contains("ok")) << keys;
        // The table covers exactly the granted keys.
        std::set<std::string> table_keys(keys["ok"].begin(), keys["ok"].end());
        // The granted keys are collected into a set so the comparison ignores their order and any
        // duplicates.
        std::set<std::string> granted;
        for (auto key : dorvi::granted_command_keys()) granted.emplace(key);
        // A key in the table but not granted, or granted but missing from the table, fails here
        // before any command runs.
        EXPECT_EQ(table_keys, granted);

        // Each answer is stored in c.r before the next key runs, so an entry such as
        // plugin:event|unlisten can read the id that plugin:event|listen answered with; that holds
        // only when the earlier key comes first in this order.
        for (auto key_view : dorvi::granted_command_keys()) {
            const std::string key(key_view);
            // Tags every failure inside this iteration with the key being called.
            SCOPED_TRACE(key);
            // nlohmann::json(key).dump() turns the key into a quoted, escaped JS string literal;
            // the table lookup runs inside the try, so a throwing argument builder also ends up as
            // {err: e}.
            const auto result = s.js("const c = window.passContext; const k = " + nlohmann::json(key).dump() +
                                     "; let r; try { r = {ok: await __SHELL__.core.invoke(k, window.passTable[k](c))}; }"
                                     " catch (e) { r = {err: e}; } c.r[k] = r; return r;");
            // The outer "ok" means the script ran to its return; the command's own outcome is one
            // level deeper.
            ASSERT_TRUE(result.contains("ok")) << result;
            const auto& answer = result["ok"];
            // Exactly one of the two shapes the script builds must be present, which also catches
            // a script that returned something else.
            ASSERT_TRUE(answer.contains("ok") || answer.contains("err")) << answer;
            if (answer.contains("err")) {
                // A non-string error (for example a JS Error thrown by an argument builder) fails
                // here rather than being searched for text.
                ASSERT_TRUE(answer["err"].is_string()) << answer;
                const std::string text = answer["err"];
                // "not found" in the text would mean the shell did not recognise the command at
                // all.
                EXPECT_EQ(text.find("not found"), std::string::npos) << text;
                // The ACL refusal text is the one the next test expects for ungranted commands, so
                // a granted key must never produce it.
                EXPECT_EQ(text.find("not allowed by ACL"), std::string::npos) << text;
                // Keys of the notification, updater and dorvi-screen namespaces may answer with
                // any other error, such as the updater calls that pass rid 999999.
                const bool own = !key.starts_with("plugin:notification|") && !key.starts_with("plugin:updater|") &&
                                 !key.starts_with("plugin:dorvi-screen|");
                if (own) {
                    // count returns 0 or 1, so this fails for every error outside the listed
                    // expectations and prints its text.
                    EXPECT_TRUE(kExpectedErrors.count(key)) << "answered with an error: " << text;
                }
            }
        }
        // The close request went to the page, which kept the window.
        s.pump(0.3);
        // plugin:window|close was sent with label "main", and the page's onCloseRequested handler
        // calls preventDefault; after a short pump the window must still be found.
        EXPECT_TRUE(s.app().find_window_by_label("main").has_value());
#ifdef NDEBUG
        // A release build answers the inspector toggle without opening it.
        EXPECT_EQ(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(s.view())), nullptr);
#endif
        // Ends the session; the exit code comes back from run_with_plugins.
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

// The page API's functions of the window, app and webview namespaces, as the unit test of
// the page scripts checks them: each call and the commands it sends, in order.
nlohmann::json page_api_calls() {
    // PAGE_API_CALLS names a JSON file of entries, each with the text of a page API call and the
    // list of sends it makes in order.
    std::ifstream in(PAGE_API_CALLS);
    // Parsing the whole stream yields the array the tests iterate.
    return nlohmann::json::parse(in);
}

// Every command of the three tables has a function (the drag regions' toggle and the
// inspector and print commands excepted), and on the real engine each function whose
// command is not granted is refused by the checker with the name of that command.
TEST_F(CommandsE2E, PageApiFunctionsOfTheTablesAreRefusedByName) {
    // Every command key that some function sends, at any position in its sends, goes into this
    // set.
    const auto calls = page_api_calls();
    std::set<std::string> sent;
    for (const auto& entry : calls)
        for (const auto& send : entry["sends"]) sent.insert(send[0].get<std::string>());
    // Commands that are expected to have no page API function.
    const std::set<std::string> left_out = {"plugin:window|internal_toggle_maximize", "plugin:webview|print",
                                            "plugin:webview|internal_toggle_devtools"};
    // Only the window, app and webview tables are checked; the others are skipped.
    for (const auto& table : dorvi::manifest_tables()) {
        if (table.name != "core:window" && table.name != "core:app" && table.name != "core:webview") continue;
        // substr(5) drops "core:", so "core:window" becomes the prefix "plugin:window|".
        const std::string prefix = "plugin:" + std::string(table.name.substr(5)) + "|";
        for (auto command : table.commands) {
            const std::string key = prefix + std::string(command);
            // Both counts are 0 or 1, so exactly one must hold: a sent command must not be listed
            // as left out, and an unsent one must be; for instance plugin:webview|print gives 0
            // against 1 and passes, but would fail if a function began sending it.
            EXPECT_NE(sent.count(key), left_out.count(key)) << key;
        }
    }
    // Used to skip functions whose first command is granted, since only refusals are checked.
    std::set<std::string> granted;
    for (auto key : dorvi::granted_command_keys()) granted.emplace(key);

    // The lambda reads calls and granted by reference; both outlive the session.
    const int code = run_with_plugins(recorder_, [&](Session& s) {
        // A new window's outcome comes as an event: listen before making it.
        ASSERT_EQ(s.js("const S = __SHELL__; window.outcomes = [];"
                       " await S.event.listen('shell://error', e => window.outcomes.push({err: e.payload}));"
                       " await S.event.listen('shell://created', () => window.outcomes.push({ok: null}));"
                       " return true;"),
                  ok(true));
        // Only the first command of each function's sends is checked, since a refused first call
        // is taken to stop the function.
        for (const auto& entry : calls) {
            const std::string key = entry["sends"][0][0];
            // Functions whose first command is granted would succeed and perhaps change the
            // window, so they are skipped.
            if (granted.count(key)) continue;
            // The call text is spliced into the script as a JS expression, with w, v and vw bound
            // to the current window, webview and webview window.
            const std::string call = entry["call"];
            SCOPED_TRACE(call);
            const auto result = s.js(
                "const S = __SHELL__, w = S.window.getCurrentWindow(), v = S.webview.getCurrentWebview(),"
                " vw = S.webviewWindow.getCurrentWebviewWindow(); window.outcomes = [];"
                " const r = (" + call + ");"
                " if (!r || typeof r.then !== 'function') {"
                "   while (!window.outcomes.length) await new Promise(done => setTimeout(done, 5));"
                "   return window.outcomes[0];"
                " }"
                " try { return {ok: await r}; } catch (e) { return {err: e}; }");
            EXPECT_EQ(result, ok(refused("Command " + key + " not allowed by ACL")));
        }
        // Nothing was made or changed.
        EXPECT_EQ(s.js("return [await __SHELL__.window.getAllWindows().then(l => l.map(w => w.label)),"
                       " await __SHELL__.window.getCurrentWindow().isDecorated()];"),
                  ok({{"main"}, false}));
        // Reached only after every refusal and the final check that no window was added and
        // decorations are unchanged.
        s.exit(0);
    });
    // Zero only when the session ended through s.exit(0).
    EXPECT_EQ(code, 0);
}

// Path commands answer from the session's environment, and pure path operations agree with the
// expected results.
TEST_F(CommandsE2E, PathResultsOnTheSessionsEnvironment) {
    const int code = run_with_plugins(recorder_, [](Session& s) {
        // A variable counts only when it is set and absolute; for example XDG_DATA_HOME="rel/dir"
        // or "" falls back to home + "/.local/share".
        const auto env = [](const char* name, std::string fallback) {
            const char* v = std::getenv(name);
            return v && *v == '/' ? std::string(v) : fallback;
        };
        // HOME is read without a fallback, as the base of every default.
        const std::string home = std::getenv("HOME");
        // The identifier appended to the config, data and cache directories.
        const std::string id = "space.dorvimesh.app";
        const std::string data = env("XDG_DATA_HOME", home + "/.local/share");
        // The order matches the array the script returns; the log directory sits under the data
        // directory, and resolveDirectory must drop the "./" of "cache/./pic.png".
        const nlohmann::json expected = {
            home,
            env("XDG_CONFIG_HOME", home + "/.config") + "/" + id,
            data + "/" + id,
            env("XDG_CACHE_HOME", home + "/.cache") + "/" + id,
            data + "/" + id + "/logs",
            env("TMPDIR", "/tmp"),
            data + "/" + id + "/cache/pic.png",
        };
        // tempDir follows TMPDIR when it is absolute and otherwise expects /tmp.
        EXPECT_EQ(s.js("const p = __SHELL__.path; return [await p.homeDir(), await p.appConfigDir(),"
                       " await p.appDataDir(), await p.appCacheDir(), await p.appLogDir(), await p.tempDir(),"
                       " await p.resolveDirectory(p.BaseDirectory.AppData, 'cache/./pic.png')];"),
                  ok(expected));
        // Worked cases: join gives "/usr/lib/../share", which normalizes to "/usr/share";
        // "a//b/./c/.." becomes "a/b"; dirname ignores the trailing slash of "/x/y/"; basename
        // strips only ".gz"; extname gives only the last extension; sep is a plain property and is
        // not awaited.
        EXPECT_EQ(s.js("const p = __SHELL__.path; return [await p.join('/usr', 'lib/', '../share'),"
                       " await p.normalize('a//b/./c/..'), await p.dirname('/x/y/'), await p.basename('/x/y.tar.gz', '.gz'),"
                       " await p.extname('archive.tar.gz'), await p.isAbsolute('x'), p.sep];"),
                  ok({"/usr/share", "a/b", "/x", "y.tar", ".gz", false, "/"}));
        // Ends the session after both comparisons.
        s.exit(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(CommandsE2E, ImagesRoundTripThroughThePageApi) {
    // Images are made, read and closed through the page API, decoded from bytes and from a path,
    // and an unreadable input is refused with a fixed message.
    const int code = run_with_plugins(recorder_, [](Session& s) {
        // Eight bytes describe a 2×1 RGBA image; rgba must return them unchanged, and once the
        // image is closed its rid is gone, with an error text that names that rid.
        EXPECT_EQ(s.js("const I = __SHELL__.image.Image; const px = [255, 0, 0, 255, 0, 0, 255, 128];"
                       " const img = await I.new(px, 2, 1); const back = Array.from(await img.rgba());"
                       " const size = await img.size(); await img.close();"
                       " let after; try { await img.rgba(); } catch (e) { after = e; }"
                       " return [back, size, after === 'resource id ' + img.rid + ' does not exist'];"),
                  ok({{255, 0, 0, 255, 0, 0, 255, 128}, {{"width", 2}, {"height", 1}}, true}));
        // The same PNG decoded from fetched bytes and from its file path must give identical
        // pixels; 32×32 pixels at 4 bytes each gives 4096 bytes.
        EXPECT_EQ(s.js("const I = __SHELL__.image.Image;"
                       " const bytes = new Uint8Array(await (await fetch('/pic.png')).arrayBuffer());"
                       " const a = await I.fromBytes(bytes); const b = await I.fromPath(" +
                       nlohmann::json(std::string(COMMANDS_TEST_PAGES) + "/pic.png").dump() +
                       "); const ra = await a.rgba(), rb = await b.rgba();"
                       " return [await a.size(), ra.length, ra.every((v, i) => v === rb[i])];"),
                  ok({{{"width", 32}, {"height", 32}}, 32 * 32 * 4, true}));
        // Three bytes match no supported format, so fromBytes rejects with the text listing the
        // formats that are read.
        EXPECT_EQ(s.js("try { await __SHELL__.image.Image.fromBytes(new Uint8Array([1, 2, 3])); return 'decoded'; }"
                       " catch (e) { return e; }"),
                  ok("unsupported image format (PNG, JPEG and ICO are read)"));
        // Ends the session after the three checks.
        s.exit(0);
    });
    // run_with_plugins returns the exit code set by s.exit(0).
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace shell_test
