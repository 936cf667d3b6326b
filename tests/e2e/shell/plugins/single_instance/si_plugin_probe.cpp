// A shell with the single-instance plugin and a plugin added after it, on the real GTK
// runtime with no windows, made when the shell asks for it (as the program does). Reports
// on stdout: "plugin after" when the later plugin is initialised, "ready" when the loop
// runs, and one "second-instance" line per launch handed to it (with whether the callback
// ran on the loop thread). Ends when stdin closes.

#include "shell/core/app.h"
#include "shell/gtk/gtk_runtime.h"
#include "shell/plugins/single_instance/plugin.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;

    auto builder = shell::new_app_builder();
    builder.add_plugin(shell::init_single_instance_plugin(
        [](shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
            // The launcher's startup id is the display's while the callback runs.
            const gchar* startup = gdk_x11_display_get_startup_notification_id(gdk_display_get_default());
            std::string line = std::string("second-instance loop-thread=") + (app.is_loop_thread() ? "yes" : "no") +
                               " startup=" + (startup ? startup : "") + " cwd=" + cwd + " args=";
            for (std::size_t i = 1; i < args.size(); ++i) line += (i > 1 ? "|" : "") + args[i];
            say(line);
        }));
    auto after = shell::new_plugin_builder("after");
    shell::set_plugin_setup(after, [](shell::AppHandle&, shell::PluginSetupContext) -> base::Result<void> {
        say("plugin after");
        return {};
    });
    builder.add_plugin(std::move(shell::try_build_plugin(std::move(after))).value());
    static std::optional<shell::AppHandle> handle;
    builder.set_setup_hook([](shell::AppHandle& app) -> base::Result<void> {
        say("ready");
        handle = app;
        g_unix_fd_add(0, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), +[](gint fd, GIOCondition, gpointer) {
            char buf[256];
            if (read(fd, buf, sizeof buf) > 0) return gboolean(G_SOURCE_CONTINUE);
            handle->exit(0);
            return gboolean(G_SOURCE_REMOVE);
        }, nullptr);
        return {};
    });

    shell::AppSettings settings;
    settings.identity.identifier = argv[1];
    auto app = shell::App::build(std::move(builder), std::move(settings),
                                 []() -> base::Result<std::unique_ptr<shell::Runtime>> {
                                     auto runtime = shell::gtk::GtkRuntime::create({});
                                     if (!runtime) return base::err(std::move(runtime).error());
                                     return std::unique_ptr<shell::Runtime>(std::move(runtime).value());
                                 });
    if (!app) {
        say("error " + app.error());
        return 1;
    }
    return (*app)->run();
}
