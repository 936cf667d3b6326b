#include "shell/plugins/single_instance/plugin.h"

#include "shell/core/app.h"
#include "shell/plugins/single_instance/single_instance.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace shell {
namespace {

// Kept as managed state: the running instance listens for as long as the application lives.
struct SingleInstanceState {
    std::shared_ptr<SingleInstance> instance;
};

// GDK takes DESKTOP_STARTUP_ID out of the environment when it opens the display.
std::string startup_id_of_this_launch() {
    if (const char* env = std::getenv("DESKTOP_STARTUP_ID"); env && *env) return env;
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        if (const gchar* id = gdk_x11_display_get_startup_notification_id(display)) return id;
    }
    return {};
}

// The launcher's id carries the time of the user's action: with it the window may take the
// focus despite focus-stealing prevention, and the launcher's busy feedback ends.
GdkDisplay* adopt_startup_id(const std::string& id) {
    GdkDisplay* display = gdk_display_get_default();
    if (id.empty() || !display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    gdk_x11_display_set_startup_notification_id(display, id.c_str());
    return display;
}

}  // namespace

Plugin init_single_instance_plugin(SecondInstanceCallback callback) {
    auto builder = new_plugin_builder(kSingleInstancePluginName);
    set_plugin_setup(
        builder, [callback = std::move(callback)](AppHandle& app, PluginSetupContext) -> base::Result<void> {
            LaunchInfo launch = LaunchInfo::current();
            launch.startup_id = startup_id_of_this_launch();
            // Weak: the handler lives in the application's own state.
            std::weak_ptr<AppCore> weak = app.core();
            auto outcome = SingleInstance::acquire(
                app.identity().identifier,
                [weak, callback](LaunchInfo later) {
                    auto core = weak.lock();
                    if (!core) return;
                    AppHandle handle(core);
                    GdkDisplay* display = adopt_startup_id(later.startup_id);
                    if (callback) callback(handle, std::move(later.args), std::move(later.cwd));
                    if (display) gdk_notify_startup_complete();
                },
                std::move(launch));
            if (!outcome) return base::err(std::move(outcome).error());
            if (!outcome->is_primary()) {
                // Whatever became of the hand-over, a later launch ends here, with 0.
                g_debug("single instance: hand-over %s%s%s", to_string(outcome->hand_over),
                        outcome->detail.empty() ? "" : ": ", outcome->detail.c_str());
                std::fflush(nullptr);
                ::_exit(0);
            }
            app.manage_state(SingleInstanceState{std::shared_ptr<SingleInstance>(std::move(outcome->primary))});
            return {};
        });
    return build_plugin(std::move(builder));
}

}  // namespace shell
