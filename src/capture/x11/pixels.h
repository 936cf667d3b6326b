#pragma once
// Turning the X server's 32-bit pixels into R, G, B, A bytes.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace capture {

// Where each colour sits within one 4-byte pixel as it arrives from the server.
struct PixelLayout {
    int red;
    int green;
    int blue;
};

// The layout of 32-bit pixels with the given channel masks and image byte order,
// or nothing when a channel is not one whole byte.
std::optional<PixelLayout> pixel_layout(std::uint32_t red_mask, std::uint32_t green_mask, std::uint32_t blue_mask,
                                        bool msb_first) noexcept;

// Copies `count` pixels from `src` (4 bytes each, in `layout`) to `dst` as R, G, B, 255.
void to_rgba(const std::uint8_t* src, std::size_t count, PixelLayout layout, std::uint8_t* dst) noexcept;

}  // namespace capture
