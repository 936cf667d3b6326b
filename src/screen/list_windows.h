#pragma once
// The body of screen_list_windows: the listing on the blocking pool, then one reply.

#include <string>
#include <vector>

#include "base/result.h"
#include "screen/capture_environment.h"
#include "screen/window_info.h"
#include "shell/core/invoke.h"

namespace screen {

// The list as the reply's JSON text (the buffer starts at 128 bytes). Fails only when
// memory runs out, with that error's text.
base::Result<std::string> window_list_to_json(std::vector<WindowInfo> windows);

// Runs env.list_windows on the blocking pool and answers through the resolver once:
// the JSON array; the listing's own error text unchanged; or "поток захвата упал: " and
// the runtime's description of a task that panicked or was cancelled. Does not block.
void screen_list_windows(shell::InvokeResolver resolver, const CaptureEnvironment& env);

}  // namespace screen
