#pragma once
// Pages that ask for a new window (a link with target="_blank", window.open) get no second
// web view: a web address the user asked for opens in the user's default browser, the
// desktop's handler for its scheme; nothing else leaves the program.

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace shell::gtk {

// Whether a new window's address goes to the browser: http(s) only, and only when the
// user's own gesture (a click, a key) asked for it.
bool opens_in_browser(std::string_view address, bool user_gesture);

// Hands the address to the default handler of its scheme without waiting for it; a
// failure (no browser set) is logged.
void open_in_browser(GtkWidget* from, const std::string& address);

}  // namespace shell::gtk
