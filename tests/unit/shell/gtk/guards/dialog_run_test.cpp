// When a page's dialogs stop being shown: a run of dialogs, each asked for soon after the
// one before ended, shows its first three only, however long the user took to answer.

#include <gtest/gtest.h>

#include <vector>

#include "shell/gtk/guards/dialog_guard.h"

namespace shell::gtk {
namespace {

using std::chrono::milliseconds;

TEST(DialogRun, ShowsTheFirstThreeOfARunAndAgainAfterAPause) {
    struct Dialog {
        int asked_ms;
        int open_ms;  // how long it stays when shown
        bool shown;
    };
    struct Case {
        const char* name;
        std::vector<Dialog> dialogs;
    };
    const Case cases[] = {
        {"a loop", {{0, 100, true}, {150, 100, true}, {300, 100, true}, {450, 0, false}, {460, 0, false}}},
        // The user's time with a dialog does not count: only the page's pause after it.
        {"slow answers", {{0, 20000, true}, {20500, 20000, true}, {41000, 20000, true}, {61500, 0, false}}},
        {"pauses", {{0, 100, true}, {1200, 100, true}, {2400, 100, true}, {3600, 100, true}, {4800, 100, true}}},
        // Answered unshown, the run goes on as long as the page keeps asking soon after.
        {"a run ends with a pause",
         {{0, 10, true}, {20, 10, true}, {40, 10, true}, {60, 0, false}, {900, 0, false}, {1900, 10, true},
          {1920, 10, true}, {1940, 10, true}, {1960, 0, false}}},
    };
    for (const Case& c : cases) {
        DialogRun run;
        const DialogRun::Clock::time_point start{};
        for (const Dialog& d : c.dialogs) {
            const bool shown = run.asked(start + milliseconds(d.asked_ms));
            EXPECT_EQ(shown, d.shown) << c.name << ", the dialog asked at " << d.asked_ms << " ms";
            if (shown) run.ended(start + milliseconds(d.asked_ms + d.open_ms));
        }
    }
}

}  // namespace
}  // namespace shell::gtk
