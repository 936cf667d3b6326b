#pragma once
// What a window does when its web process dies on its own (a crash, or the engine's memory
// limit): load the page again, a few times; when it keeps dying, show the shell's error
// page, whose retry is the user's choice; when even that page dies, wait for the user
// (F5 or the tray), so that an engine that cannot run at all is not restarted forever.

#include <chrono>
#include <deque>

namespace shell::gtk {

class CrashRecovery {
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { Reload, ShowErrorPage, Wait };

    // Automatic reloads allowed within the window of time.
    static constexpr int kReloads = 3;
    static constexpr Clock::duration kWindow = std::chrono::seconds(60);

    // One more death at `now`; `error_page_died` when it was the error page this gave.
    Action on_crash(Clock::time_point now, bool error_page_died);

private:
    std::deque<Clock::time_point> crashes_;  // within kWindow of the last one
};

// Whether the window shows the error page a crash gave, so that a death then is that
// page's: from the moment it is asked for, through its own load, until any load after it
// starts (finished or not) or the program asks for another page.
class CrashPageTracker {
public:
    void error_page_asked() { state_ = State::Asked; }
    // A main-frame load started: the error page's own first, then whatever replaces it.
    void load_started() { state_ = state_ == State::Asked ? State::Loaded : State::Off; }
    // The program asked for a load (F5, load_url), or the web process died.
    void leave() { state_ = State::Off; }
    bool on_error_page() const { return state_ != State::Off; }

private:
    // Loaded: its load has started; it holds the page whether it ends well or not.
    enum class State { Off, Asked, Loaded } state_ = State::Off;
};

}  // namespace shell::gtk
