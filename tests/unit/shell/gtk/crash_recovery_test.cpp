// What a window does after its web process died: how many reloads, when the error page,
// and when it waits for the user.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace shell::gtk
