#pragma once
// The plugin dorvi-screen: its command handler, its setup hook and its assembly.

#include "base/result.h"
#include "screen/capture_environment.h"
#include "shell/core/invoke.h"
#include "shell/core/plugin.h"

namespace screen {

inline constexpr char kPluginName[] = "dorvi-screen";

// The plugin with its handler and setup hook; panics (shell::Panic, "valid plugin: " and
// the error) should the shell refuse it.
shell::Plugin build_screen_plugin();
// The same over another environment (tests).
shell::Plugin build_screen_plugin(CaptureEnvironment env);

// Takes screen_capture_start, screen_capture_stop and screen_list_windows (exact names);
// answers false, leaving the answer to the shell, for any other name.
bool screen_invoke_handler(shell::Invocation invocation, const CaptureEnvironment& env);

// Registers an empty CaptureState; one already managed is kept. Never fails.
base::Result<void> screen_setup(shell::AppHandle& app, shell::PluginSetupContext context);

}  // namespace screen
