#pragma once
// The fatal error of code that cannot go on: a compiled-in constant that does not
// parse, a start-up step that fails. It carries a text; whoever started the work
// (the start-up, for the context thread) reports it and ends the process.

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace base {

class Panic : public std::exception {
public:
    explicit Panic(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

[[noreturn]] inline void panic(std::string message) { throw Panic(std::move(message)); }

// The exit code of every panic that ends the process.
inline constexpr int kPanicExitCode = 101;

// "panicked at src/DIR/FILE:LINE:COLUMN:" and the message, each on a line of its own.
std::string panic_report(std::string_view message, const std::source_location& where);

// The one way the program ends on a panic: the report on standard error, then exit code
// kPanicExitCode at once, without unwinding (the panic may come from inside the toolkit's
// callbacks).
[[noreturn]] void exit_with_report(std::string_view report);

// exit_with_report of panic_report for the caller's source location.
[[noreturn]] void exit_with_panic(std::string_view message,
                                  const std::source_location& where = std::source_location::current());

// The value of a result the program relies on; its error becomes a panic carrying
// the error's own text.
template <typename T>
T expect_ok(Result<T> result) {
    if (!result) panic(std::move(result).error());
    return std::move(result).value();
}

}  // namespace base
