/*
 * Converts 32-bit X pixels to RGBA bytes. pixel_layout turns each channel mask into the byte
 * offset that channel has in memory for the server's byte order, and to_rgba copies each pixel's
 * channels from those offsets, writing alpha 255 in both of its loops.
 */
#include "capture/x11/pixels.h"


namespace capture {
namespace {

// Only a mask covering exactly one whole byte matches. E.g. red mask 0x00FF0000 is shift 16: byte
// 2 when the least significant byte comes first, byte 3 - 2 = 1 when the most significant does.
std::optional<int> byte_index(std::uint32_t mask, bool msb_first) noexcept {
    for (int shift = 0; shift < 32; shift += 8) {
        if (mask == (0xFFu << shift)) return msb_first ? 3 - shift / 8 : shift / 8;
    }
    return std::nullopt;
}

}  // namespace

std::optional<PixelLayout> pixel_layout(std::uint32_t red_mask, std::uint32_t green_mask, std::uint32_t blue_mask,
                                        bool msb_first) noexcept {
    const auto r = byte_index(red_mask, msb_first);
    const auto g = byte_index(green_mask, msb_first);
    const auto b = byte_index(blue_mask, msb_first);
    if (!r || !g || !b || *r == *g || *g == *b || *r == *b) return std::nullopt;
    return PixelLayout{*r, *g, *b};
}

void to_rgba(const std::uint8_t* src, std::size_t count, PixelLayout layout, std::uint8_t* dst) noexcept {
    if (layout.red == 2 && layout.green == 1 && layout.blue == 0) {
        // B, G, R, X, the usual layout: fixed offsets let the compiler vectorise the loop.
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = src + 4 * i;
            std::uint8_t* q = dst + 4 * i;
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = 0xFF;
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = src + 4 * i;
        std::uint8_t* q = dst + 4 * i;
        q[0] = p[layout.red];
        q[1] = p[layout.green];
        q[2] = p[layout.blue];
        q[3] = 0xFF;
    }
}

}  // namespace capture
