// What a window does after its web process died: how many reloads, when the error page,
// and when it waits for the user.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/crash_recovery.h"

namespace shell::gtk {
namespace {

using Action = CrashRecovery::Action;
using std::chrono::seconds;

TEST(CrashRecovery, ReloadsAFewTimesWithinAMinuteThenShowsTheErrorPage) {
    struct Crash {
        int at_seconds;
        bool error_page_died;
        Action expected;
    };
    struct Case {
        const char* name;
        std::vector<Crash> crashes;
    };
    const Case cases[] = {
        {"now and then", {{0, false, Action::Reload}, {70, false, Action::Reload}, {140, false, Action::Reload},
                          {210, false, Action::Reload}, {280, false, Action::Reload}}},
        {"in a row", {{0, false, Action::Reload}, {1, false, Action::Reload}, {2, false, Action::Reload},
                      {3, false, Action::ShowErrorPage}, {4, false, Action::ShowErrorPage}}},
        // The oldest leaves the window exactly a minute later.
        {"a sliding minute", {{0, false, Action::Reload}, {30, false, Action::Reload}, {40, false, Action::Reload},
                              {59, false, Action::ShowErrorPage}, {60, false, Action::ShowErrorPage},
                              {100, false, Action::Reload}}},
        {"the error page died", {{0, false, Action::Reload}, {1, false, Action::Reload}, {2, false, Action::Reload},
                                 {3, false, Action::ShowErrorPage}, {4, true, Action::Wait},
                                 {30, false, Action::ShowErrorPage}}},
        // Whatever the count, a dead error page is not shown again by itself.
        {"first crash on the error page", {{0, true, Action::Wait}, {1, false, Action::Reload}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashRecovery recovery;
        const auto start = CrashRecovery::Clock::time_point() + seconds(1000);
        for (const auto& crash : c.crashes) {
            SCOPED_TRACE(crash.at_seconds);
            EXPECT_EQ(recovery.on_crash(start + seconds(crash.at_seconds), crash.error_page_died), crash.expected);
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
