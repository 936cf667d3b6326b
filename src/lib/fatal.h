#pragma once
// Start-up failures the program cannot go on from: a report on standard error and exit
// code 101, without unwinding (they may come from inside the toolkit's callbacks). The
// shell's own start-up panics end the same way.

#include <source_location>
#include <string_view>

#include "base/panic.h"

namespace dorvi {

inline constexpr int kFatalExitCode = shell::kPanicExitCode;

// "panicked at src/lib/FILE:LINE:COLUMN:" and the message on standard error, then exit
// code kFatalExitCode.
[[noreturn]] inline void fatal_panic(std::string_view message,
                                     const std::source_location& where = std::source_location::current()) {
    shell::exit_with_panic(message, where);
}

}  // namespace dorvi
