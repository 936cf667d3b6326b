// A later launch's startup-notification id, adopted for the answer to it.

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include "shell/gtk/gtk_runtime.h"

namespace shell::gtk {

void GtkRuntime::answer_launch(const std::string& startup_id, const std::function<void()>& respond) {
    GdkDisplay* display = gdk_display_get_default();
    const bool notify = !startup_id.empty() && display && GDK_IS_X11_DISPLAY(display);
    // With the launcher's id the window may take the focus despite focus-stealing
    // prevention (the id carries the time of the user's action).
    if (notify) gdk_x11_display_set_startup_notification_id(display, startup_id.c_str());
    respond();
    if (notify) gdk_notify_startup_complete();
}

}  // namespace shell::gtk
