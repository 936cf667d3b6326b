#include "shell/gtk/x11_backend.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <gdk/gdk.h>

#include <optional>

namespace shell::gtk {
namespace {

// Written once, before any other thread runs; read on the main thread.
std::optional<std::string> users_backend;
bool selected = false;

// GDK's own, which ends the program on any error.
XErrorHandler gdk_error_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
    if (is_vanished_window_error(error->error_code, error->request_code)) {
        // No Xlib calls here: the handler runs inside Xlib.
        g_debug("X error %d of request %d about 0x%lx, which went away: ignored", error->error_code,
                error->request_code, error->resourceid);
        return 0;
    }
    return gdk_error_handler ? gdk_error_handler(display, error) : 0;
}

}  // namespace

void select_x11_backend() {
    if (!selected) {
        if (const char* value = g_getenv("GDK_BACKEND")) users_backend = value;
        selected = true;
    }
    gdk_set_allowed_backends("x11");
    // The engine's processes start GTK from this environment: without it they would connect
    // to the compositor.
    g_setenv("GDK_BACKEND", "x11", TRUE);
}

void hand_back_users_backend(GAppLaunchContext* context) {
    if (!selected) return;
    if (users_backend) g_app_launch_context_setenv(context, "GDK_BACKEND", users_backend->c_str());
    else g_app_launch_context_unsetenv(context, "GDK_BACKEND");
}

bool is_vanished_window_error(unsigned char error_code, unsigned char request_code) {
    if (error_code == BadWindow || error_code == BadDrawable) return true;
    // A window unmapped between the decision to focus it and the request.
    return error_code == BadMatch && request_code == X_SetInputFocus;
}

void survive_vanished_windows() {
    // Once: a second call would find our own handler and chain to itself.
    static const bool installed = [] {
        gdk_error_handler = XSetErrorHandler(on_x_error);
        return true;
    }();
    (void)installed;
}

std::string no_x11_display() {
    const char* display = g_getenv("DISPLAY");
    if (!display || !*display)
        return "cannot open an X11 display: DISPLAY is not set (this program needs X11, or XWayland on Wayland)";
    return std::string("cannot open the X11 display \"") + display + "\"";
}

}  // namespace shell::gtk
