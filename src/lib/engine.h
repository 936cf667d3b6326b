#pragma once
// The engine module: what needs the toolkit and the web engine (the GTK runtime, the tray)
// or heavy libraries of their own (the updater's HTTPS and signatures, the capture plugin's
// X11 and JPEG) is built as a module, dorvi-engine.so, kept beside the executable. The
// executable loads it only when the shell first needs a runtime, after the single-instance
// plugin has decided: a later launch hands over and ends without loading any of it.

#include <functional>
#include <string>

#include "base/result.h"
#include "shell/core/app.h"
#include "shell/core/plugin.h"
#include "shell/core/run_app.h"

namespace dorvi {

inline constexpr const char* kEngineModuleFile = "dorvi-engine.so";
// The module's one entry: extern "C" const EngineParts* dorvi_engine_parts().
inline constexpr const char* kEngineEntry = "dorvi_engine_parts";
// Raised whenever EngineParts changes, so that a module of another build is refused.
inline constexpr int kEngineVersion = 1;

struct EngineParts {
    int version = kEngineVersion;
    // The GTK runtime, its web views answering the web Notification API by the grants.
    shell::RuntimeFactory (*runtime_factory)() = nullptr;
    // The updater plugin, every updater setting at its default.
    shell::Plugin (*updater_plugin)() = nullptr;
    // The capture plugin dorvi-screen (build_screen_plugin).
    shell::Plugin (*screen_plugin)() = nullptr;
    // The setup hook's body: setup_tray.
    base::Result<void> (*setup_tray)(shell::AppHandle& app) = nullptr;
};

// The module beside /proc/self/exe, loaded on first use and kept for the life of the
// process. One that is missing, does not load or is of another build ends the process:
// a panic naming the file and why (exit 101).
const EngineParts& engine();

// Error: why `path` could not be loaded as the engine module.
base::Result<const EngineParts*> load_engine(const std::string& path);

// A plugin whose body is in the engine: `load` is called when the shell initialises the
// plugin (never in a launch that ended before), and the plugin it gives, which must bear
// `name`, is set up and then takes the commands.
shell::Plugin engine_plugin(std::string name, std::function<shell::Plugin()> load);

}  // namespace dorvi
