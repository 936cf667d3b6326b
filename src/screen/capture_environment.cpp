/*
 * Builds the real environment: windows from the X11 window system, threads from
 * base::spawn_named_thread, the listing from enumerate_windows, and the steady clock with a plain
 * thread sleep.
 */
#include "screen/capture_environment.h"

#include <thread>

#include "base/thread.h"
#include "screen/enumerate.h"

namespace screen {

CaptureEnvironment default_capture_environment() {
    CaptureEnvironment env;
    env.window_system = [] () -> capture::WindowSystem& { return capture::x11_window_system(); };
    env.spawn_thread = base::spawn_named_thread;
    // A lambda is needed because enumerate_windows has two overloads; this one picks the one with
    // no arguments.
    env.list_windows = [] { return enumerate_windows(); };
    env.now = [] { return CaptureClock::now(); };
    env.sleep = [](CaptureClock::duration d) { std::this_thread::sleep_for(d); };
    return env;
}

}  // namespace screen
