// Where the window's load stands after the engine's events, a crash and a lost network process.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/page_load.h"

namespace shell::gtk {
namespace {

// What each query of the load should report once a case's events have run: the four flags match
// live(), dead(), lost() and on_error_page(), and address matches address().
struct Expected {
    bool live, dead, lost, on_error_page;
    std::string address;
};

// A named list of events, applied in order to one load, and the state expected after the last of
// them.
struct Case {
    const char* name;
    std::vector<std::function<void(PageLoad&)>> events;
    Expected expected;
};

void start(PageLoad& l) { l.started("https://site/"); }
void commit(PageLoad& l) { l.committed(); }
void crash(PageLoad& l) { l.web_process_ended(); }

TEST(PageLoad, FollowsTheWindowsLoad) {
    const std::vector<Case> cases = {
        {"before anything", {}, {false, false, false, false, ""}},
        {"the first load, before its commit", {start}, {false, false, false, false, "https://site/"}},
        {"a shown document", {start, commit}, {true, false, false, false, "https://site/"}},
        // The old document stays shown until the new one commits.
        {"a new load over a shown document", {start, commit, [](PageLoad& l) { l.started("https://b/"); }},
         {true, false, false, false, "https://b/"}},
        {"its web process died", {start, commit, crash}, {false, true, false, false, "https://site/"}},
        {"a load after the crash", {start, commit, crash, start}, {false, false, false, false, "https://site/"}},
        {"a lost load failed elsewhere",
         {start, [](PageLoad& l) { l.lose(); }, [](PageLoad& l) { l.lose("https://site/next"); }},
         {false, false, true, false, "https://site/next"}},
        {"a crash ends a lost load", {start, [](PageLoad& l) { l.lose(); }, crash}, {false, true, false, false, "https://site/"}},
        {"a lost load tried again", {start, [](PageLoad& l) { l.lose(); }, [](PageLoad& l) { l.retried(); }},
         {false, false, false, false, "https://site/"}},
        {"the error page shown", {[](PageLoad& l) { l.error_page_asked(); }, start, commit},
         {true, false, false, true, "https://site/"}},
        {"a page after the error page", {[](PageLoad& l) { l.error_page_asked(); }, start, commit, start, commit},
         {true, false, false, false, "https://site/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh load for each case, so no case inherits another's state.
        PageLoad load;
        // The order of events decides the outcome: the error page asked for before start and
        // commit leaves on_error_page true, while one more start and commit clears it.
        for (const auto& event : c.events) event(load);
        EXPECT_EQ(load.live(), c.expected.live);
        EXPECT_EQ(load.dead(), c.expected.dead);
        EXPECT_EQ(load.lost(), c.expected.lost);
        EXPECT_EQ(load.on_error_page(), c.expected.on_error_page);
        EXPECT_EQ(load.address(), c.expected.address);
    }
}

}  // namespace
}  // namespace shell::gtk
