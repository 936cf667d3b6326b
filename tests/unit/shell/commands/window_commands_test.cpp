// The window, webview and path commands on the mock runtime: what the page gets back.

#include <gtest/gtest.h>

#include "commands_fixture.h"

namespace shell::test {
namespace {

// Sets known values on the main window before each test, so the queries below have fixed answers.
class WindowCommands : public Commands {
protected:
    WindowCommands() {
        // update_window edits the mock's record of the window labelled "main" in place.
        shell_.rt->update_window("main", [](mock::MockWindow& w) {
            w.title = "Dorvi";
            w.position = {2000, 100};
            w.size = {1200, 800};
            w.maximized = true;
            w.dark = true;
        });
    }
};

TEST_F(WindowCommands, WindowStateQueriesAnswerForTheCallerOrTheLabelledWindow) {
    // Title, theme, position, size and the maximized state come from the fixture. The other
    // answers are what the mock reports without any setup.
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"title", "Dorvi"},
        {"theme", "dark"},
        {"scale_factor", 1.0},
        {"inner_position", {{"x", 2000}, {"y", 100}}},
        {"outer_size", {{"width", 1200}, {"height", 800}}},
        {"is_maximized", true},
        {"is_minimized", false},
        {"is_decorated", false},
        {"is_always_on_top", false},
        {"is_enabled", true},
        {"activity_name", nullptr},
        {"scene_identifier", nullptr},
    };
    for (const auto& [cmd, expected] : cases) {
        SCOPED_TRACE(cmd);
        // No label is given, so each query answers for the calling page's window, main.
        EXPECT_EQ(call(std::string("plugin:window|") + cmd), expected);
    }
    // The fixture did not touch side, so side is not maximized.
    EXPECT_EQ(call("plugin:window|is_maximized", {{"label", "side"}}), false);
    EXPECT_EQ(error("plugin:window|title", {{"label", "nope"}}), "window `nope` not found");
    // A label must be a string, so a number fails at argument reading before any window is looked
    // up.
    EXPECT_EQ(error("plugin:window|title", {{"label", 5}}),
              "invalid args `label` for command `title`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(call("plugin:window|get_all_windows"), nlohmann::json::array({"main", "side"}));
}

TEST_F(WindowCommands, MonitorsAndTheCursor) {
    // Two monitors sit side by side, with right starting at x 1920. The primary_monitor answer
    // below shows that the final true marks right as primary.
    shell_.rt->set_monitors({
        MonitorInfo{"left", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0, false},
        MonitorInfo{"right", {1920, 0}, {2560, 1440}, {1920, 30}, {2560, 1410}, 2.0, true},
    });
    shell_.rt->set_cursor({1950, 12});
    const nlohmann::json right = {{"name", "right"},
                                  {"size", {{"width", 2560}, {"height", 1440}}},
                                  {"position", {{"x", 1920}, {"y", 0}}},
                                  {"workArea", {{"position", {{"x", 1920}, {"y", 30}}}, {"size", {{"width", 2560}, {"height", 1410}}}}},
                                  {"scaleFactor", 2.0}};
    EXPECT_EQ(call("plugin:window|primary_monitor"), right);
    // Main's centre is at x 2000 + 1200/2 = 2600 and y 100 + 800/2 = 500. That point lies within
    // right's span of x 1920 to 4480 and y 0 to 1440.
    EXPECT_EQ(call("plugin:window|current_monitor"), right);  // the window's centre is on it
    EXPECT_EQ(call("plugin:window|available_monitors").size(), 2u);
    // Fractional coordinates are accepted, and the point (10.5, 10) falls on left.
    EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 10.5}, {"y", 10}})["name"], "left");
    // x = -5 lies left of every monitor, so the answer is null.
    EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}}), nullptr);
    EXPECT_EQ(error("plugin:window|monitor_from_point", {{"x", 1}}),
              "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key y");
    EXPECT_EQ(call("plugin:window|cursor_position"), (nlohmann::json{{"x", 1950}, {"y", 12}}));
    // A window on no monitor at all.
    shell_.rt->update_window("main", [](mock::MockWindow& w) { w.position = {-9000, -9000}; });
    // After the move, the window's centre is at (-8400, -8600), which is on neither monitor.
    EXPECT_EQ(call("plugin:window|current_monitor"), nullptr);
    shell_.rt->set_monitors({});
    // With no monitors set, even the primary monitor is null.
    EXPECT_EQ(call("plugin:window|primary_monitor"), nullptr);
}

TEST_F(WindowCommands, WindowActionsReachTheRuntime) {
    for (const char* cmd : {"minimize", "unminimize", "show", "set_focus", "toggle_maximize"})
        EXPECT_EQ(call(std::string("plugin:window|") + cmd, {{"label", "side"}}), nullptr);
    // The mock logs each action as "label:operation", in call order. set_focus appears in the log
    // as focus.
    EXPECT_EQ(shell_.rt->op_log(), (std::vector<std::string>{"side:minimize", "side:unminimize", "side:show",
                                                             "side:focus", "side:toggle_maximize"}));
    EXPECT_EQ(call("plugin:window|close", {{"label", "side"}}), nullptr);
    // close removes side from the mock altogether.
    EXPECT_FALSE(shell_.rt->window("side").has_value());
}

TEST_F(WindowCommands, WebviewsAndTheInspector) {
    EXPECT_EQ(call("plugin:webview|get_all_webviews"),
              (nlohmann::json{{{"windowLabel", "main"}, {"label", "main"}}, {{"windowLabel", "side"}, {"label", "side"}}}));
    // Without a label, the size is main's 1200×800 from the fixture.
    EXPECT_EQ(call("plugin:webview|webview_size"), (nlohmann::json{{"width", 1200}, {"height", 800}}));
    EXPECT_EQ(call("plugin:webview|webview_position", {{"label", "side"}}), (nlohmann::json{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(error("plugin:webview|webview_size", {{"label", "gone"}}), "webview `gone` not found");
    // Not allowed: answered, nothing opens.
    EXPECT_EQ(call("plugin:webview|internal_toggle_devtools"), nullptr);
    EXPECT_FALSE(shell_.rt->window("main")->devtools_open);
    // The toggle only takes effect once devtools are allowed. After that, each call flips the open
    // state.
    shell_.rt->allow_devtools(true);
    EXPECT_EQ(call("plugin:webview|internal_toggle_devtools"), nullptr);
    EXPECT_TRUE(shell_.rt->window("main")->devtools_open);
    EXPECT_EQ(call("plugin:webview|internal_toggle_devtools"), nullptr);
    EXPECT_FALSE(shell_.rt->window("main")->devtools_open);
}

TEST_F(WindowCommands, PathCommandsReadTheirArguments) {
    // "../c" cancels "b", which gives /a/c.
    EXPECT_EQ(call("plugin:path|join", {{"paths", {"/a", "b", "../c"}}}), "/a/c");
    EXPECT_EQ(call("plugin:path|basename", {{"path", "/x/y.txt"}, {"ext", ".txt"}}), "y");
    EXPECT_EQ(call("plugin:path|is_absolute", {{"path", "rel"}}), false);
    EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"/r", "s"}}}), "/r/s");
    // The full path depends on base directory 12, so only the last character is checked: x/../y
    // collapses to y.
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 12}, {"path", "x/../y"}}).get<std::string>().back(), 'y');
    EXPECT_EQ(error("plugin:path|join", {{"paths", {"a", 1}}}),
              "invalid args `paths` for command `join`: invalid type: integer `1`, expected a string");
    // Base directories are numbered from 1 to 23, so 0 is out of range.
    EXPECT_EQ(error("plugin:path|resolve_directory", {{"directory", 0}}),
              "invalid args `directory` for command `resolve_directory`: invalid value: integer `0`, expected a base "
              "directory from 1 to 23");
    // Without arguments, dirname fails on its required path key.
    EXPECT_EQ(error("plugin:path|dirname"),
              "invalid args `path` for command `dirname`: command dirname missing required key path");
}

}  // namespace
}  // namespace shell::test
