#pragma once
// Exhausted memory is not an error the program handles: it reports the size of the
// request that failed and aborts, without unwinding. Linking the target
// dorvi_fail_fast replaces the global operator new and delete so that every
// failed C++ allocation comes here.

#include <cstddef>

namespace base {

// Writes "memory allocation of N bytes failed" and a line feed to standard error and
// aborts. Allocates nothing.
[[noreturn]] void handle_alloc_failure(std::size_t size) noexcept;

}  // namespace base
