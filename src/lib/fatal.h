#pragma once
// Start-up failures the program cannot go on from: a report on standard error and exit
// code 101, without unwinding (they may come from inside the toolkit's callbacks).

#include <source_location>
#include <string>
#include <string_view>

namespace dorvi {

inline constexpr int kFatalExitCode = 101;

// "panicked at src/lib/FILE:LINE:COLUMN:" and the message, each on a line of its own.
std::string panic_report(std::string_view message, const std::source_location& where);

// Writes panic_report to standard error and ends the process with kFatalExitCode.
[[noreturn]] void fatal_panic(std::string_view message,
                              const std::source_location& where = std::source_location::current());

}  // namespace dorvi
