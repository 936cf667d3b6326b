#pragma once
// The engine module: what needs the toolkit and the web engine (the GTK runtime, the tray)
// or heavy libraries of their own (the updater's HTTPS and signatures, the capture plugin's
// X11 and JPEG) is built as a module, dorvi-engine.so, whose image the executable carries
// (engine_image.cpp): the executable is the program's one file, the one an update replaces.
// The executable loads the module only when the shell first needs a runtime, after the
// single-instance plugin has decided: a later launch hands over and ends without loading
// any of it.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"
#include "shell/core/app.h"
#include "shell/core/plugin.h"
#include "shell/core/run_app.h"

namespace dorvi {

// The module's one entry: extern "C" const EngineParts* dorvi_engine_parts().
inline constexpr const char* kEngineEntry = "dorvi_engine_parts";

struct EngineParts {
    // The GTK runtime, its web views answering the web Notification API by the grants.
    shell::RuntimeFactory (*runtime_factory)() = nullptr;
    // The updater plugin, every updater setting at its default.
    shell::Plugin (*updater_plugin)() = nullptr;
    // The capture plugin dorvi-screen (build_screen_plugin).
    shell::Plugin (*screen_plugin)() = nullptr;
    // The setup hook's body: setup_tray.
    base::Result<void> (*setup_tray)(shell::AppHandle& app) = nullptr;
};

// The module the executable carries, loaded on first use and kept for the life of the
// process. One that does not load, a damaged one among them, ends the process: a panic
// saying why (exit 101).
const EngineParts& engine();

// The bytes of a module file and the checksum the build made of them (engine_checksum.h).
struct EngineImage {
    std::span<const unsigned char> bytes;
    std::uint32_t checksum = 0;
};

// The image the executable carries.
EngineImage carried_engine_image();

// Loads the image from memory (nothing is written to disk), once its bytes are found to
// match their checksum: the bytes of a damaged file never run.
// Error: why it could not be loaded as the engine module.
base::Result<const EngineParts*> load_engine(const EngineImage& image);

// load_engine, or the panic engine() ends with.
const EngineParts& load_engine_or_exit(const EngineImage& image);

// A plugin whose body is in the engine: `load` is called when the shell initialises the
// plugin (never in a launch that ended before), and the plugin it gives, which must bear
// `name`, is set up and then takes the commands.
shell::Plugin engine_plugin(std::string name, std::function<shell::Plugin()> load);

}  // namespace dorvi
