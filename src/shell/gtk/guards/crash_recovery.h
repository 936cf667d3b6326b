#pragma once
// What a window does when its web process dies on its own (a crash, or the engine's memory
// limit): load the page again, a few times; when it keeps dying, show the shell's error
// page, whose retry is the user's choice. A dead view still shows its last picture and
// answers nothing, so when even the error page dies it is shown again: at once the first
// time, later after growing pauses, so that an engine that cannot run at all is not
// restarted in a tight loop. A press on the dead view does not wait for the pause.

#include <chrono>
#include <deque>
#include <optional>

namespace shell::gtk {

class CrashRecovery {
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { Reload, ShowErrorPage };
    struct Step {
        Action action;
        Clock::duration after{};  // how long the window waits before it acts
    };

    // Automatic reloads allowed within the window of time.
    static constexpr int kReloads = 3;
    static constexpr Clock::duration kWindow = std::chrono::seconds(60);
    // The pause before a dead error page comes back doubles from the first up to the
    // longest; an error page that lived a whole kWindow starts again from nothing.
    static constexpr Clock::duration kFirstPause = std::chrono::seconds(1);
    static constexpr Clock::duration kLongestPause = std::chrono::seconds(30);

    // One more death at `now`; `error_page_died` when it was the error page this gave.
    Step on_crash(Clock::time_point now, bool error_page_died);

private:
    std::deque<Clock::time_point> crashes_;  // within kWindow of the last one
    int error_page_deaths_ = 0;  // each within kWindow of the one before
    std::optional<Clock::time_point> last_error_page_death_;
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
