/*
 * Checks pixel_layout, which turns channel masks and byte order into the byte offset of each
 * channel within a 32-bit pixel and refuses any other masks. Also checks to_rgba, which reorders
 * pixels in such a layout into RGBA with opaque alpha.
 */
#include "capture/x11/pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PixelLayout, FollowsMasksAndByteOrder) {
    struct Case {
        std::uint32_t red, green, blue;
        bool msb_first;
        std::optional<capture::PixelLayout> layout;
    };
    // With the least significant byte first, mask 0xFF0000 sits at byte 2 in memory. With the most
    // significant byte first, it sits at 3 - 2 = 1. Masks for 16-bit colour, and overlapping red
    // and green masks, give no layout.
    const Case cases[] = {
        {0xFF0000, 0xFF00, 0xFF, false, capture::PixelLayout{2, 1, 0}},  // B, G, R, X
        {0xFF0000, 0xFF00, 0xFF, true, capture::PixelLayout{1, 2, 3}},   // X, R, G, B
        {0xFF, 0xFF00, 0xFF0000, false, capture::PixelLayout{0, 1, 2}},
        {0xF800, 0x07E0, 0x001F, false, std::nullopt},  // 16-bit colour
        {0xFF0000, 0xFF0000, 0xFF, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto layout = capture::pixel_layout(c.red, c.green, c.blue, c.msb_first);
        ASSERT_EQ(layout.has_value(), c.layout.has_value());
        if (!layout) continue;
        EXPECT_EQ(layout->red, c.layout->red);
        EXPECT_EQ(layout->green, c.layout->green);
        EXPECT_EQ(layout->blue, c.layout->blue);
    }
}

TEST(ToRgba, ReordersChannelsAndMakesAlphaOpaque) {
    // Two pixels with garbage in the padding byte.
    const std::vector<std::uint8_t> bgrx{0x10, 0x20, 0x30, 0x00, 0xAA, 0xBB, 0xCC, 0x7F};
    std::vector<std::uint8_t> out(8);
    // Offsets {2, 1, 0} read red from byte 2, so the first pixel becomes 0x30, 0x20, 0x10. The
    // padding bytes 0x00 and 0x7F are both replaced by 0xFF.
    capture::to_rgba(bgrx.data(), 2, capture::PixelLayout{2, 1, 0}, out.data());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0xFF, 0xCC, 0xBB, 0xAA, 0xFF}));

    const std::vector<std::uint8_t> xrgb{0x55, 0x01, 0x02, 0x03};
    // `out` is reused, and only its first four bytes are written for this single pixel, so only
    // those are compared.
    capture::to_rgba(xrgb.data(), 1, capture::PixelLayout{1, 2, 3}, out.data());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 4), (std::vector<std::uint8_t>{1, 2, 3, 0xFF}));
}

}  // namespace
