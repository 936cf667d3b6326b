#pragma once
// The shell plugin "single-instance": while the shell initialises its plugins it decides
// whether this process is the application's first instance (keyed by the application's
// identifier). A later launch hands its arguments and working directory over and ends
// the process right there, before any later plugin, window or tray: with exit code 0
// when the running instance acknowledged it, else with kHandOverFailureExitCode and
// kHandOverFailure and the reason on standard error. It is set up before the runtime.
// The first instance calls the callback on the event-loop thread for every later launch.

#include "shell/core/plugin.h"

#include <functional>
#include <string>
#include <vector>

namespace shell {

inline constexpr const char* kSingleInstancePluginName = "single-instance";
inline constexpr const char* kHandOverFailure = "this launch was not handed over to the running instance: ";
inline constexpr int kHandOverFailureExitCode = 1;

// The application handle is lent for the call; the arguments (the later launch's whole
// command line) and its working directory are handed over.
using SecondInstanceCallback = std::function<void(AppHandle& app, std::vector<std::string> args, std::string cwd)>;

// The built plugin. A plugin the shell refuses ends in the panic "valid plugin".
Plugin init_single_instance_plugin(SecondInstanceCallback callback);

}  // namespace shell
