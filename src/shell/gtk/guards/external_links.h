#pragma once
// Pages that ask for a new window (a link with target="_blank", window.open) get no second
// web view: a web address the user asked for opens in the user's default browser, the
// desktop's handler for its scheme; nothing else leaves the program.

#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::gtk {

// Whether a new window's address goes to the browser: http(s) only, no longer than a
// frame may go to, and only when the user's own gesture (a click, a key) asked for it.
bool opens_in_browser(std::string_view address, bool user_gesture);

// How often a window's pages may hand addresses to the browser. The engine marks each
// request made during a gesture, but one click may run window.open any number of times,
// in any frame, and a message posted during it carries the mark along; which gesture a
// request belongs to, the engine does not say. So a hand-over uses up the last real press
// (a button or a key the X server gave the window): the next one needs a press after it,
// and comes no sooner than kSpacing after it, whatever the page or a held key does.
class BrowserHandOvers {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kSpacing = std::chrono::seconds(1);

    // A real button or key press reached the window.
    void pressed() { pressed_ = true; }
    // Whether a request the engine marks as the user's may go to the browser at `now`;
    // yes uses up the press.
    bool take(Clock::time_point now);

private:
    bool pressed_ = false;
    std::optional<Clock::time_point> last_;
};

// Which key presses are the user's own: a held key repeats as presses without releases in
// between (GDK asks X for detectable auto-repeat; without it, each repeat comes as a release
// and a press at the same time). Only the first press of a key counts, until it is let go.
class HeldKeys {
public:
    // A key went down, or repeats: whether this is a new press.
    bool pressed(guint16 keycode, guint32 time);
    void released(guint16 keycode, guint32 time);
    // The window lost the keyboard: the releases go elsewhere.
    void forget();

private:
    std::vector<guint16> down_;
    std::optional<std::pair<guint16, guint32>> last_release_;
};

// Whether a GDK event is a press of the user's own (a button or a key from the X server,
// not a double-press GDK adds nor an event another client sent).
bool is_real_press(const GdkEvent& event);

// Hands the address to the default handler of its scheme without waiting for it; a
// failure (no browser set) is logged.
void open_in_browser(GtkWidget* from, const std::string& address);

}  // namespace shell::gtk
