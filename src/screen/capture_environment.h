#pragma once
// What the plugin takes from the world: where windows come from, how a capture thread is
// started, how the window list is made, and the clock the worker paces itself by. The
// real ones by default; tests bring their own.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/x11/window_system.h"
#include "screen/window_info.h"

namespace screen {

using CaptureClock = std::chrono::steady_clock;

struct CaptureEnvironment {
    std::function<capture::WindowSystem&()> window_system;
    // Starts a detached thread with that name running body. On failure the body (and all
    // it holds) is released before the call returns. The real one: base::spawn_named_thread.
    std::function<base::Result<void>(const std::string& name, std::function<void()> body)> spawn_thread;
    // The window listing behind screen_list_windows (enumerate_windows).
    std::function<base::Result<std::vector<WindowInfo>>()> list_windows;
    std::function<CaptureClock::time_point()> now;
    std::function<void(CaptureClock::duration)> sleep;
};

CaptureEnvironment default_capture_environment();

}  // namespace screen
