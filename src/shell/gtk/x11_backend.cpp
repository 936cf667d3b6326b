#include "shell/gtk/x11_backend.h"

#include <gdk/gdk.h>

#include <optional>

namespace shell::gtk {
namespace {

// Written once, before any other thread runs; read on the main thread.
std::optional<std::string> users_backend;
bool selected = false;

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

std::string no_x11_display() {
    const char* display = g_getenv("DISPLAY");
    if (!display || !*display)
        return "cannot open an X11 display: DISPLAY is not set (this program needs X11, or XWayland on Wayland)";
    return std::string("cannot open the X11 display \"") + display + "\"";
}

}  // namespace shell::gtk
