#include "base/alloc_failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// Let the sanitizer's allocator answer an impossible request with null, as malloc
// does, so that the replaced operator new is what reports it.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

TEST(ConfigAllocFailureDeathTest, ReportsTheSizeAndAborts) {
    EXPECT_DEATH(base::handle_alloc_failure(12345), "^memory allocation of 12345 bytes failed\n$");
    EXPECT_DEATH(base::handle_alloc_failure(SIZE_MAX), "^memory allocation of 18446744073709551615 bytes failed\n$");
}

TEST(ConfigAllocFailureDeathTest, FailedNewEndsTheProcessInsteadOfThrowing) {
    const std::size_t impossible = std::size_t(1) << 62;
    EXPECT_DEATH(
        {
            try {
                void* volatile p = ::operator new(impossible);
                (void)p;
            } catch (const std::bad_alloc&) {
                // Reaching here would mean unwinding: the test then fails on the missing message.
            }
        },
        "(^|\n)memory allocation of 4611686018427387904 bytes failed\n$");
    EXPECT_DEATH({ void* volatile p = ::operator new[](impossible, std::align_val_t(64)); (void)p; },
                 "memory allocation of 4611686018427387904 bytes failed");
}

TEST(ConfigAllocFailure, NothrowNewStillReturnsNull) {
    void* volatile p = ::operator new(std::size_t(1) << 62, std::nothrow);
    EXPECT_EQ(p, nullptr);
    int* small = new int(7);
    EXPECT_EQ(*small, 7);
    delete small;
}

}  // namespace
