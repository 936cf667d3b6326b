#pragma once
// The shell's own command namespaces, as the core dispatches them.

#include <span>

#include "shell/core/command_host.h"

namespace shell::commands {

// app, event, image, menu, path, resources, tray, webview and window: each with one row
// per command that pages may call.
std::span<const CommandNamespace> builtin_namespaces();

}  // namespace shell::commands
