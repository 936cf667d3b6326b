/*
 * Decides when a page's request for a new window may go to the user's browser, and hands it over.
 * opens_in_browser screens the address and the engine's gesture mark. is_real_press and HeldKeys
 * tell which presses are the user's own, and BrowserHandOvers lets each such press pay for one
 * hand-over. open_in_browser launches the browser without waiting.
 */
#include "shell/gtk/guards/external_links.h"

#include "base/glib_ptr.h"
#include "shell/gtk/guards/long_addresses.h"
#include "shell/gtk/x11_backend.h"
#include "shell/url/origin.h"

#include <algorithm>
#include <memory>

namespace shell::gtk {

bool opens_in_browser(std::string_view address, bool user_gesture) {
    if (!user_gesture || !navigable_address(address)) return false;
    const std::string copy(address);
    base::GCharPtr scheme(g_uri_parse_scheme(copy.c_str()));
    return scheme &&
           (g_ascii_strcasecmp(scheme.get(), "http") == 0 || g_ascii_strcasecmp(scheme.get(), "https") == 0);
}

bool BrowserHandOvers::take(Clock::time_point now) {
    // A refusal keeps the press unused. Example: after a hand-over at t=0, a press at t=0.4 s is
    // still refused until t=1 s, then taken.
    if (!pressed_ || (last_ && now - *last_ < kSpacing)) return false;
    pressed_ = false;
    last_ = now;
    return true;
}

bool HeldKeys::pressed(guint16 keycode, guint32 time) {
    // A release of the same moment was a repeat's, and the key is still down.
    const bool released_at_once = last_release_ && *last_release_ == std::pair(keycode, time);
    // Cleared on every press, so a release counts as a repeat's only when the very next press
    // matches it.
    last_release_.reset();
    const bool held = std::find(down_.begin(), down_.end(), keycode) != down_.end();
    if (!held) down_.push_back(keycode);
    // Example, repeats without detectable auto-repeat: released(38, t) then pressed(38, t) returns
    // false, and 38 is back in down_ as still held.
    return !held && !released_at_once;
}

void HeldKeys::released(guint16 keycode, guint32 time) {
    down_.erase(std::remove(down_.begin(), down_.end(), keycode), down_.end());
    last_release_ = std::pair(keycode, time);
}

void HeldKeys::forget() {
    down_.clear();
    last_release_.reset();
}

bool is_real_press(const GdkEvent& event) {
    if (event.type == GDK_BUTTON_PRESS) return !event.button.send_event;
    if (event.type == GDK_KEY_PRESS) return !event.key.send_event;
    return false;
}

void open_in_browser(GtkWidget* from, const std::string& address) {
    // The launch context carries the start-up notification, so the browser may take the focus.
    auto context = base::adopt_gobject(gdk_display_get_app_launch_context(gtk_widget_get_display(from)));
    hand_back_users_backend(G_APP_LAUNCH_CONTEXT(context.get()));
    // A heap copy that the callback's unique_ptr frees, since `address` may be gone when the
    // launch finishes.
    auto* owned = new std::string(address);
    g_app_info_launch_default_for_uri_async(
        address.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> launched(static_cast<std::string*>(data));
            GError* raw = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
                base::GErrorPtr error(raw);
                // Shown only when the shell's messages are switched on (G_MESSAGES_DEBUG).
                g_info("no browser opened %s: %s", loggable_address(*launched).c_str(), error ? error->message : "");
            }
        },
        owned);
}

}  // namespace shell::gtk
