#include "base/image.h"

#include <gtest/gtest.h>

namespace {

using base::Image;

TEST(Image, UsableOnlyWithExactlyFourBytesAPixel) {
    EXPECT_TRUE(Image(2, 3).usable());
    EXPECT_TRUE((Image{std::vector<std::uint8_t>(2 * 3 * 4), 2, 3}.usable()));
    EXPECT_FALSE((Image{std::vector<std::uint8_t>(2 * 3 * 4 - 1), 2, 3}.usable()));
    EXPECT_FALSE((Image{std::vector<std::uint8_t>(2 * 3 * 4 + 1), 2, 3}.usable()));
    EXPECT_FALSE(Image().usable());
    EXPECT_FALSE((Image{std::vector<std::uint8_t>(4), 0, 1}.usable()));
    // width × height × 4 must not wrap around to the size of a small buffer.
    EXPECT_FALSE((Image{std::vector<std::uint8_t>(4), 0xffffffffu, 0xffffffffu}.usable()));
    EXPECT_FALSE((Image{{}, 0x40000000u, 1}.usable()));
}

}  // namespace
