#pragma once
// Refuses, unshown, a login that an origin no grant admits asks the user for. (The dialogs
// of documents no grant admits never reach the window: frame_guard.h.)

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "base/glib_ptr.h"

namespace shell::gtk {

class LoginRefusal {
public:
    // `admits` tells whether an origin ("https://host:port") is granted.
    LoginRefusal(WebKitWebView* view, std::function<bool(const std::string& origin)> admits);
    LoginRefusal(const LoginRefusal&) = delete;
    LoginRefusal& operator=(const LoginRefusal&) = delete;

private:
    static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer self);

    std::function<bool(const std::string&)> admits_;
    base::SignalConnection authenticate_;
};

}  // namespace shell::gtk
