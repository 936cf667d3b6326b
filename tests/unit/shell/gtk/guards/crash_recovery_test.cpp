// What a window does after its web process died: how many reloads, when the error page,
// and how soon a dead error page comes back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/guards/crash_recovery.h"

namespace shell::gtk {
namespace {

using Action = CrashRecovery::Action;
using std::chrono::seconds;

TEST(CrashRecovery, ReloadsAFewTimesWithinAMinuteThenShowsTheErrorPage) {
    struct Crash {
        int at_seconds;
        bool error_page_died;
        Action expected;
        int after_seconds = 0;
    };
    struct Case {
        const char* name;
        std::vector<Crash> crashes;
    };
    constexpr auto R = Action::Reload;
    constexpr auto E = Action::ShowErrorPage;
    const Case cases[] = {
        {"now and then", {{0, false, R}, {70, false, R}, {140, false, R}, {210, false, R}, {280, false, R}}},
        {"in a row", {{0, false, R}, {1, false, R}, {2, false, R}, {3, false, E}, {4, false, E}}},
        // The oldest leaves the window exactly a minute later.
        {"a sliding minute", {{0, false, R}, {30, false, R}, {40, false, R}, {59, false, E}, {60, false, E},
                              {100, false, R}}},
        // A dead error page answers nothing: it comes back, at once the first time.
        {"the error page died", {{0, false, R}, {1, false, R}, {2, false, R}, {3, false, E}, {4, true, E},
                                 {5, true, E, 1}, {30, false, E}}},
        {"first crash on the error page", {{0, true, E}, {1, false, R}}},
        // An engine that cannot run at all: the pauses double up to the longest.
        {"the error page keeps dying", {{0, true, E}, {1, true, E, 1}, {2, true, E, 2}, {4, true, E, 4},
                                        {8, true, E, 8}, {16, true, E, 16}, {32, true, E, 30}, {62, true, E, 30},
                                        {92, true, E, 30}}},
        // One that lived a whole minute starts again from nothing.
        {"the error page lived a minute", {{0, true, E}, {10, true, E, 1}, {20, true, E, 2}, {80, true, E},
                                           {81, true, E, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashRecovery recovery;
        const auto start = CrashRecovery::Clock::time_point() + seconds(1000);
        for (const auto& crash : c.crashes) {
            SCOPED_TRACE(crash.at_seconds);
            const CrashRecovery::Step step = recovery.on_crash(start + seconds(crash.at_seconds), crash.error_page_died);
            EXPECT_EQ(step.action, crash.expected);
            EXPECT_EQ(step.after, seconds(crash.after_seconds));
        }
    }
}

// Whether a death now is the error page's: asked for (a = asked), main-frame loads that
// start (s), the program's own loads (p). A load's end does not matter: one that never
// finishes or fails has still replaced the error page.
TEST(CrashPageTracker, TheErrorPageLastsFromItsAskingUntilALoadAfterItsOwnStarts) {
    struct Case {
        const char* events;
        bool on_error_page;
    };
    const Case cases[] = {
        {"", false},
        {"s", false},
        {"a", true},     // it died before its load started
        {"as", true},    // its own load
        {"ass", false},  // another load started (the error page's own load may not have finished)
        {"assa", true},
        {"ap", false},
        {"aps", false},  // the program's load, not the error page's
        {"asp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.events);
        CrashPageTracker tracker;
        for (const char e : std::string(c.events)) {
            if (e == 'a') tracker.error_page_asked();
            if (e == 's') tracker.load_started();
            if (e == 'p') tracker.leave();
        }
        EXPECT_EQ(tracker.on_error_page(), c.on_error_page);
    }
}

}  // namespace
}  // namespace shell::gtk
