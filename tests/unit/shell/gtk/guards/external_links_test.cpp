// Which addresses a page's new window may hand to the user's browser.

#include <gtest/gtest.h>

#include "shell/gtk/guards/external_links.h"
#include "shell/gtk/guards/long_addresses.h"

#include <chrono>
#include <string>
#include <vector>

namespace shell::gtk {
namespace {

// Same table as the flat variant: only http or https with a user gesture goes to the browser. This
// test adds a length limit after the table.
TEST(ExternalLinks, OnlyWebAddressesTheUserAskedForGoToTheBrowser) {
    struct Case {
        const char* address;
        bool user_gesture;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/a?b=1#c", true, true},
        {"http://example.org/", true, true},
        {"HTTPS://example.org/", true, true},
        {"https://example.org/", false, false},
        {"file:///etc/passwd", true, false},
        {"javascript:alert(1)", true, false},
        {"data:text/html,<p>x", true, false},
        {"blob:https://example.org/0f4e", true, false},
        {"about:blank", true, false},
        {"mailto:someone@example.org", true, false},
        {"dorvi-test:open", true, false},
        {"httpx://example.org/", true, false},
        {"", true, false},
        {"example.org", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(opens_in_browser(c.address, c.user_gesture), c.opens);
    }
    // No longer than a frame may go to.
    const std::string longest = "https://example.org/?" + std::string(kMaxNavigationAddress - 21, 'x');
    EXPECT_TRUE(opens_in_browser(longest, true));
    EXPECT_FALSE(opens_in_browser(longest + "x", true));
}

// Presses (p) and the engine's requests (r, true when one goes to the browser), at times
// in milliseconds.
TEST(BrowserHandOvers, OnePerPressAndASecondApart) {
    // A step whose what is 'p' is a press; any other step is a request answered by take at at_ms.
    // handed_over defaults to false, so rows mark only the requests that go through.
    struct Step {
        int at_ms;
        char what;
        bool handed_over = false;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The cases trace these rules. A press allows one hand-over, however many requests follow, and
    // presses never expire (60000 ms still passes). After a hand-over, takes within one second
    // fail even with fresh presses. A press made in that second is kept: with a hand-over at 10,
    // the take at 1009 fails and the one at 1010 succeeds. Several presses with no request between
    // them still give only one hand-over.
    const Case cases[] = {
        {"no press", {{0, 'r'}, {5000, 'r'}}},
        {"one click running many opens", {{0, 'p'}, {10, 'r', true}, {11, 'r'}, {12, 'r'}, {2000, 'r'}}},
        {"a second click later", {{0, 'p'}, {10, 'r', true}, {3000, 'p'}, {3010, 'r', true}, {3011, 'r'}}},
        // Quick presses (a held key, a fast clicker) still wait their turn; the press is kept.
        {"presses within the second", {{0, 'p'}, {10, 'r', true}, {300, 'p'}, {310, 'r'}, {600, 'p'}, {610, 'r'},
                                       {1009, 'r'}, {1010, 'r', true}, {1011, 'r'}}},
        {"a press long before", {{0, 'p'}, {60000, 'r', true}, {60001, 'r'}}},
        {"presses without requests", {{0, 'p'}, {100, 'p'}, {200, 'p'}, {300, 'r', true}, {301, 'r'}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserHandOvers hand_overs;
        const auto start = BrowserHandOvers::Clock::time_point() + std::chrono::hours(1);
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.at_ms);
            // pressed takes no time; only take is given the moment of the request.
            if (step.what == 'p') {
                hand_overs.pressed();
            } else {
                EXPECT_EQ(hand_overs.take(start + std::chrono::milliseconds(step.at_ms)), step.handed_over);
            }
        }
    }
}

// is_real_press accepts only single button presses and key presses that no client sent (send_event
// unset). Synthetic events, double and triple clicks, releases and motion are rejected.
TEST(BrowserHandOvers, OnlyTheUsersOwnPressesCount) {
    struct Case {
        GdkEventType type;
        bool sent_by_a_client;
        bool real;
    };
    const Case cases[] = {
        {GDK_BUTTON_PRESS, false, true},  {GDK_KEY_PRESS, false, true},
        {GDK_BUTTON_PRESS, true, false},  {GDK_KEY_PRESS, true, false},
        {GDK_2BUTTON_PRESS, false, false}, {GDK_3BUTTON_PRESS, false, false},
        {GDK_BUTTON_RELEASE, false, false}, {GDK_KEY_RELEASE, false, false},
        {GDK_MOTION_NOTIFY, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " sent " << c.sent_by_a_client);
        // The event is zero-initialized and only type and send_event are set, the two fields these
        // cases vary.
        GdkEvent event{};
        event.type = c.type;
        event.any.send_event = c.sent_by_a_client;
        EXPECT_EQ(is_real_press(event), c.real);
    }
}

// Key events as X gives them: d(own) and u(p) of a keycode at a time; true where a press
// counts as the user's.
TEST(HeldKeys, AHeldKeyIsOnePressUntilItIsLetGo) {
    // 'd' is a key down checked against counts, 'u' a key up, and any other letter ('f') a focus
    // loss that calls forget. counts defaults to false, so rows mark only the downs that should
    // return true.
    struct Event {
        char what;
        guint16 key;
        guint32 time;
        bool counts = false;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    // A down counts only when its keycode is not already held, so auto-repeat downs do not count.
    // A release followed by a down with the same timestamp (600 then 600) is taken as repeat, and
    // the key stays held. A different keycode counts on its own. After forget, the next down of
    // key 10 counts again.
    const Case cases[] = {
        {"presses and releases", {{'d', 10, 0, true}, {'u', 10, 90}, {'d', 10, 200, true}, {'u', 10, 260}}},
        {"repeats without releases", {{'d', 10, 0, true}, {'d', 10, 600}, {'d', 10, 640}, {'u', 10, 700},
                                      {'d', 10, 900, true}}},
        {"repeats as releases and presses of one moment",
         {{'d', 10, 0, true}, {'u', 10, 600}, {'d', 10, 600}, {'u', 10, 640}, {'d', 10, 640}, {'u', 10, 700},
          {'d', 10, 900, true}}},
        {"another key while one is held", {{'d', 10, 0, true}, {'d', 10, 600}, {'d', 11, 610, true}, {'d', 11, 650},
                                           {'u', 11, 660}, {'d', 10, 680}, {'u', 10, 700}}},
        {"the focus went away with the key down", {{'d', 10, 0, true}, {'f', 0, 0}, {'d', 10, 5000, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldKeys keys;
        // The loop is index-based so the trace can report the failing event's position.
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            SCOPED_TRACE(i);
            const Event& e = c.events[i];
            if (e.what == 'd') {
                EXPECT_EQ(keys.pressed(e.key, e.time), e.counts);
            } else if (e.what == 'u') {
                keys.released(e.key, e.time);
            } else {
                keys.forget();
            }
        }
    }
}

}  // namespace
}  // namespace shell::gtk
