#pragma once
// The name of the application behind a window: its desktop entry's name when one
// claims the window's class, else the name of the process's executable.

#include <cstdint>
#include <string>

#include "capture/x11/window_system.h"

namespace capture {

// WM_CLASS: the instance name and the class name.
struct WmClass {
    std::string instance;
    std::string class_name;
};

// The Name of the desktop entry whose StartupWMClass is the class (then the
// instance), else of the entry whose id is the class or instance name (as is or
// lower-cased); empty when none matches or the name is blank.
std::string desktop_entry_name(const WmClass& wm_class);

// The application name for a window of process `pid`: desktop entry name, else the
// file name of /proc/PID/exe, else /proc/PID/comm. Empty when the process is
// unknown (pid 0) or cannot be read; fails when the name read is not UTF-8.
Result<std::string> process_app_name(std::uint32_t pid, const WmClass& wm_class);

}  // namespace capture
