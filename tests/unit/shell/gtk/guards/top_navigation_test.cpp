// Who may take the top document elsewhere: the document the window shows, and the program.

#include <gtest/gtest.h>

#include "shell/gtk/guards/top_navigation.h"

#include <string>

namespace shell::gtk {
namespace {

const std::string kSite = "https://site.example";
const std::string kProvider = "https://sign-in.example";
const std::string kForeign = "https://other.example";

bool admits(const std::string& origin) { return origin == kSite || origin == kContentOrigin; }

// A window whose first load (the program's own) showed `shown`.
TopNavigations window_showing(const std::string& shown) {
    TopNavigations window(admits);
    window.own_load(shown);
    window.asked(shown, false, false, false);
    window.load_started(shown);
    EXPECT_FALSE(window.refused_at_response(shown, ""));
    EXPECT_FALSE(window.committed(shown));
    return window;
}

// The engine's order for a navigation of the top document that a page started: it asks
// about it, the load starts (the view still names the document shown), the response comes.
std::optional<TopNavigations::Refusal> navigate_top(TopNavigations& window, const std::string& address,
                                                    const std::string& referrer, bool announced) {
    if (announced) window.announced(address, false);
    window.asked(address, true, true, false);
    window.load_started(window.shown());
    return window.refused_at_response(address, referrer);
}

TEST(Asker, TheRefererTellsWhichDocumentAsked) {
    const struct {
        const char* referrer;
        std::string shown_origin;
        Asker asker;
    } cases[] = {
        {"https://sign-in.example/page-1", kProvider, Asker::Window},
        {"https://sign-in.example/", kSite, Asker::Other},
        {"https://site.example/app", kProvider, Asker::Window},  // a grant admits it
        {"https://site.example.other.example/", kSite, Asker::Other},
        {"", kSite, Asker::Unknown},
        {"about:blank", kSite, Asker::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.referrer);
        EXPECT_EQ(asker_by_referrer(c.referrer, c.shown_origin, admits), c.asker);
    }
}

// The site's sign-in elsewhere: each page asks for the next, on whatever origin it is.
TEST(TopNavigations, TheDocumentShownTakesTheWindowOnWhereverItIs) {
    auto window = window_showing(kSite + "/");
    const struct {
        std::string address;
        std::string referrer;
        bool announced;
    } steps[] = {
        {kProvider + "/page-1", kSite + "/", true},
        {kProvider + "/page-2", kProvider + "/page-1", true},
        {kProvider + "/page-3?user=a&password=b", kProvider + "/", false},  // as if no announcement came
        {"https://sign-in-2.example/confirm", kProvider + "/", true},
        {"http://localhost:3000/dev", "", true},  // from https to http: no Referer
        {kSite + "/callback", "http://localhost:3000/", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.address);
        EXPECT_FALSE(navigate_top(window, step.address, step.referrer, step.announced));
        EXPECT_FALSE(window.committed(step.address));
        EXPECT_EQ(window.shown(), step.address);
    }
}

TEST(TopNavigations, ADocumentOfAnotherOriginCannotTakeTheWindowWhateverTheAddress) {
    const struct {
        const char* what;
        std::string address;
        std::string referrer;
    } cases[] = {
        {"its own page", kForeign + "/take", kForeign + "/frame"},
        {"the site's own address", kSite + "/redirects-elsewhere", kForeign + "/frame"},
        {"a page with its Referer hidden", kForeign + "/take", ""},
        {"its blob", "blob:" + kForeign + "/5e1f", ""},
        {"a data: document", "data:text/html,x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = window_showing(kSite + "/app");
        const auto refusal = navigate_top(window, c.address, c.referrer, false);
        ASSERT_TRUE(refusal);
        EXPECT_TRUE(refusal->user_gesture);
        EXPECT_FALSE(window.failed_load_was_asked());  // nor does an error page take its place
        EXPECT_EQ(window.shown(), kSite + "/app");
    }
}

// A frame's child reloading the same address again and again vouches for nothing.
TEST(TopNavigations, AnotherFramesNavigationToTheSameAddressVouchesForNothing) {
    auto window = window_showing(kSite + "/app");
    const std::string taken = kForeign + "/take";
    window.asked(taken, true, true, false);  // the foreign frame's top.location
    for (int i = 0; i < 5; ++i) window.asked(taken, true, false, false);  // its child's reloads
    window.load_started(window.shown());
    for (int i = 0; i < 5; ++i) window.asked(taken, true, false, false);
    EXPECT_TRUE(window.refused_at_response(taken, kForeign + "/frame"));
}

// about:blank, or a page the history kept, has no response: judged when it is committed.
TEST(TopNavigations, ALoadWithoutAResponseIsJudgedWhenCommitted) {
    auto window = window_showing(kSite + "/app");
    window.asked("about:blank", true, true, false);
    window.load_started(window.shown());
    ASSERT_TRUE(window.committed("about:blank"));
    EXPECT_EQ(window.shown(), kSite + "/app");  // to go back to
    // Undone by the program, whose going back is its own load.
    window.announced("about:blank", false);  // what the refused document asks is not heard
    window.own_load(kSite + "/app");
    window.asked(kSite + "/app", true, false, false);
    window.load_started(kSite + "/app");
    EXPECT_FALSE(window.committed(kSite + "/app"));

    // The site's own: announced before the engine asks, or, through the history, just after.
    window.announced("about:blank", false);
    window.asked("about:blank", true, false, false);
    window.load_started(window.shown());
    EXPECT_FALSE(window.committed("about:blank"));
    window.asked(kSite + "/app", true, false, false);
    window.announced(kSite + "/app", true);
    window.load_started("about:blank");
    EXPECT_FALSE(window.committed(kSite + "/app"));
}

// An announcement holds for the next load of the top document only, through its redirects.
TEST(TopNavigations, AnAnnouncementHoldsForItsOwnLoadAndItsRedirects) {
    auto window = window_showing(kProvider + "/page-1");
    const std::string dev = "http://localhost:3000/dev";
    window.announced(kProvider + "/continue", false);
    window.asked(kProvider + "/continue", true, false, false);
    window.asked(kForeign + "/child", true, false, false);  // another frame's, in between
    window.load_started(window.shown());
    window.asked(dev, true, false, true);
    window.load_redirected(dev);
    EXPECT_FALSE(window.refused_at_response(dev, ""));
    EXPECT_FALSE(window.committed(dev));

    // Announced, but another navigation (without a Referer) took the top document instead.
    window.announced(dev + "?next", false);
    window.asked(dev + "?next", true, false, false);
    window.load_started(window.shown());
    window.asked(kForeign + "/take", true, true, false);
    window.load_started(window.shown());
    EXPECT_TRUE(window.refused_at_response(kForeign + "/take", ""));

    // An announcement the engine did not ask about next is gone.
    window.announced(kForeign + "/take", false);
    window.asked(dev + "/other", true, false, false);
    EXPECT_TRUE(navigate_top(window, kForeign + "/take", "", false));
}

TEST(TopNavigations, TheProgramsOwnLoadsAreAllowedOnce) {
    auto window = window_showing(kSite + "/app");
    window.own_load(kForeign + "/");
    EXPECT_FALSE(navigate_top(window, kForeign + "/", "", false));
    EXPECT_FALSE(window.committed(kForeign + "/"));
    EXPECT_TRUE(navigate_top(window, kForeign + "/", "", false));
    // Asked for as the engine writes the address, or never asked about (the view names it).
    window.own_load("http://other.example:3002/app.html?q=<b>&r='s'");
    EXPECT_FALSE(navigate_top(window, "http://other.example:3002/app.html?q=%3Cb%3E&r=%27s%27", "", false));
    window.own_load(kForeign + "/error");
    window.load_started(kForeign + "/error");
    EXPECT_FALSE(window.committed(kForeign + "/error"));
}

// Without a live document no page could ask: the start page's server sent it elsewhere.
TEST(TopNavigations, WithoutALiveDocumentTheLoadIsTheProgramsOwn) {
    TopNavigations window(admits);
    window.asked(kSite + "/", false, false, false);
    window.load_started(kSite + "/");
    window.asked(kProvider + "/", false, false, true);
    window.load_redirected(kProvider + "/");
    EXPECT_FALSE(window.refused_at_response(kProvider + "/", ""));
    EXPECT_FALSE(window.committed(kProvider + "/"));
}

// A load that fails before its response shows the error page only when it was asked for.
TEST(TopNavigations, OnlyAnAskedForLoadGetsTheErrorPage) {
    auto window = window_showing(kSite + "/app");
    EXPECT_TRUE(window.failed_load_was_asked());  // the document shown fails after its commit
    window.announced(kProvider + "/", false);
    window.asked(kProvider + "/", true, false, false);
    window.load_started(window.shown());
    EXPECT_TRUE(window.failed_load_was_asked());
    window.asked("https://127.0.0.1:1/x", true, true, false);
    window.load_started(window.shown());
    EXPECT_FALSE(window.failed_load_was_asked());
}

TEST(TopNavigations, WithoutAGateNothingIsRefused) {
    TopNavigations window{OriginGate()};
    EXPECT_FALSE(navigate_top(window, kForeign + "/", kForeign + "/", false));
    window.asked("about:blank", true, false, false);
    window.load_started("");
    EXPECT_FALSE(window.committed("about:blank"));
}

}  // namespace
}  // namespace shell::gtk
