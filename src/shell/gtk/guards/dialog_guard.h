#pragma once
// What the engine would ask the user on a page's behalf, judged before it is shown: a login
// for an origin no grant admits is refused, and a page that asks for dialog after dialog
// gets its answers at once, unshown, so that the window is the user's again. (Dialogs of
// documents no grant admits never get here: frame_guard.h.)

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/glib_ptr.h"

namespace shell::gtk {

// Whether the next dialog is shown. A dialog asked for within kSuccessive of the end of the
// one before continues a run; the first kShownInARow of a run are shown, the rest of it are
// answered at once (and end at once), so a run lasts as long as the page keeps asking.
class DialogRun {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kSuccessive = std::chrono::seconds(1);
    static constexpr int kShownInARow = 3;

    // A dialog is asked for: whether to show it. One not shown has ended.
    bool asked(Clock::time_point now);
    // The dialog shown ended (answered, dismissed or gone with its page).
    void ended(Clock::time_point now) { last_end_ = now; }

private:
    std::optional<Clock::time_point> last_end_;
    int in_a_row_ = 0;
};

class DialogGuard {
public:
    // `admits` tells whether an origin ("https://host:port") is granted.
    DialogGuard(WebKitWebView* view, std::function<bool(const std::string& origin)> admits);
    ~DialogGuard();
    DialogGuard(const DialogGuard&) = delete;
    DialogGuard& operator=(const DialogGuard&) = delete;

private:
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
    static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer self);
    void watch_shown(const std::vector<GtkWidget*>& before);

    WebKitWebView* view_;
    std::function<bool(const std::string&)> admits_;
    DialogRun run_;
    std::vector<base::SignalConnection> signals_;
    base::SignalConnection shown_gone_;  // the engine's dialog widget on screen, when there is one
};

}  // namespace shell::gtk
