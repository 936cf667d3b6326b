#pragma once
// What the main frame shows when a load fails: the engine's own error page would be a
// document of no origin the grants know, on which the program's title bar cannot move
// or close the window. The shell shows a small page of its own instead, under the
// content scheme's origin, with the reason and a way to try the address again.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace shell::gtk {

// Whether a failed main-frame load is one to tell the user about. Not failures: a load
// the page or a newer navigation cancelled, one turned into a download, one a plugin
// takes over, and addresses the engine cannot show (mailto: and the like), where the
// page that linked to them stays.
bool load_failure_shows_page(const GError& error);

// Whether the load failed inside the engine ("WebKit encountered an internal error"): what
// a load gets whose network process went away under it.
bool load_failed_inside_engine(const GError& error);

// The page's markup for a failed address and the engine's text of why. Both are escaped;
// the retry button is offered only for http(s) addresses and loads exactly that address.
std::string load_error_page(std::string_view failed_address, std::string_view reason);

// Shows the page in the view in place of the failed load, under the program's own
// origin; reloading it (F5) loads the failed address again.
void show_load_error(WebKitWebView* view, const char* failed_address, const GError& error);
// The same page for any other reason the address cannot be shown.
void show_error_page(WebKitWebView* view, const std::string& address, std::string_view reason);

}  // namespace shell::gtk
