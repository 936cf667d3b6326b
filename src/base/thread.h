#pragma once
// Threads of our own, named so that a debugger and /proc show what they are, and the
// text a failed system call is reported with.

#include <functional>
#include <string>

#include "base/result.h"

namespace base {

// The system's description of error number `code`, then " (os error N)".
std::string os_error_text(int code);

// A detached thread named `name` (the system keeps the first 15 bytes) running body.
// What the body throws ends the body, not the process. On failure the body (and all it
// holds) is released before the call returns; the error is os_error_text.
Result<void> spawn_named_thread(const std::string& name, std::function<void()> body);

}  // namespace base
