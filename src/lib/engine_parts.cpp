// The engine module's entry: the parts of the program that need the toolkit, the web engine
// or the heavy libraries (see engine.h).

#include "lib/tray.h"
#include "lib/engine.h"
#include "screen/plugin.h"
#include "shell/gtk/runtime_factory.h"
#include "shell/plugins/notification/web_permission.h"
#include "shell/plugins/updater/plugin.h"

namespace {

const dorvi::EngineParts kParts{
    .runtime_factory = [] { return shell::gtk::runtime_factory(shell::notification::web_notifications_allowed); },
    // Every updater setting stays at its default: endpoint and key come from the
    // configuration's `updater` entry when the plugin is set up.
    .updater_plugin = [] { return shell::updater::build_updater_plugin(shell::updater::new_updater_builder().build()); },
    .screen_plugin = [] { return screen::build_screen_plugin(); },
    .setup_tray = dorvi::setup_tray,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const dorvi::EngineParts* dorvi_engine_parts() { return &kParts; }
