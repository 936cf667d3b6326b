#pragma once
// 8-bit RGBA pictures: four bytes a pixel (R, G, B, A), rows from the top, nothing
// between rows. The one picture type of the shell and the capture facility.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace base {

// A borrowed picture. `rgba` holds width * height * 4 bytes.
struct ImageView {
    const std::uint8_t* rgba = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// An owned picture.
struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    Image() = default;
    // All pixels zero.
    Image(std::uint32_t w, std::uint32_t h)
        : rgba(static_cast<std::size_t>(w) * h * 4), width(w), height(h) {}
    Image(std::vector<std::uint8_t> pixels, std::uint32_t w, std::uint32_t h)
        : rgba(std::move(pixels)), width(w), height(h) {}

    // Non-empty and exactly width × height × 4 bytes: safe to hand to a drawing API.
    bool usable() const noexcept {
        return width != 0 && height != 0 && rgba.size() == std::uint64_t{width} * height * 4;
    }

    ImageView view() const noexcept { return ImageView{rgba.data(), width, height}; }
    operator ImageView() const noexcept { return view(); }
    friend bool operator==(const Image&, const Image&) = default;
};

}  // namespace base
