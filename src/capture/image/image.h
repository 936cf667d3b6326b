#pragma once
// 8-bit RGBA pictures: four bytes a pixel (R, G, B, A), rows from the top, nothing
// between rows.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace capture {

// A borrowed picture. `pixels` holds width * height * 4 bytes.
struct RgbaView {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// An owned picture.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    RgbaImage() = default;
    RgbaImage(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4) {}

    RgbaView view() const noexcept { return RgbaView{pixels.data(), width, height}; }
    operator RgbaView() const noexcept { return view(); }
};

}  // namespace capture
