/*
 * Formats the failure line into a stack buffer with memcpy and std::to_chars, writes it straight
 * to standard error and aborts, so reporting never touches the heap that just failed.
 */
#include "base/alloc_failure.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace base {

void handle_alloc_failure(std::size_t size) noexcept {
    static constexpr char head[] = "memory allocation of ";
    static constexpr char tail[] = " bytes failed\n";
    char line[sizeof head + 20 + sizeof tail];  // 20 digits hold any size_t
    std::memcpy(line, head, sizeof head - 1);
    std::size_t used = sizeof head - 1;
    auto [end, ec] = std::to_chars(line + used, line + sizeof line - sizeof tail, size);
    (void)ec;
    used = std::size_t(end - line);
    std::memcpy(line + used, tail, sizeof tail - 1);
    used += sizeof tail - 1;
    // Loops because write may accept fewer bytes than asked; an error or zero-byte write ends the
    // attempt.
    for (std::size_t written = 0; written < used;) {
        ssize_t n = ::write(STDERR_FILENO, line + written, used - written);
        if (n <= 0) break;
        written += std::size_t(n);
    }
    std::abort();
}

}  // namespace base
