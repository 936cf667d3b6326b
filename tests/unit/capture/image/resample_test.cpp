/*
 * Compares resize_triangle, and each kernel from detail::available_kernels, byte for byte against
 * a reference written here. The reference is two separable triangle-filter passes in float,
 * columns first and then rows, rounded only once at the end. Sources are seeded random noise, so
 * every channel differs. Two further tests pin how exact halves round and check that a solid
 * picture stays solid.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "capture/image/resample.h"

namespace capture {
namespace {

// The filter exactly as described, written plainly: a whole float intermediate picture,
// every tap of the support (zero weights included), no precomputation.
std::vector<float> reference_pass(const std::vector<float>& in, std::uint32_t n, std::uint32_t m,
                                  bool along_columns, std::uint32_t other) {
    // along_columns: in is n rows x `other` pixels; out is m rows x `other` pixels.
    // otherwise: in is `other` rows x n pixels; out is `other` rows x m pixels.
    std::vector<float> out(std::size_t{m} * other * 4);
    // r is the source-to-destination ratio. s widens the triangle only when shrinking, so
    // enlarging keeps a radius of one source pixel. For n=7 and m=3, r = s ≈ 2.333.
    const float r = static_cast<float>(n) / static_cast<float>(m);
    const float s = std::max(1.0f, r);
    for (std::uint32_t o = 0; o < m; ++o) {
        // c is the destination pixel's centre in source coordinates. For o=0 in the 7→3 case, c ≈
        // 1.167. Then floor(-1.167) = -2 clamps to first=0, and ceil(3.5) gives last=4, so the
        // taps are 0 to 3.
        const float c = (static_cast<float>(o) + 0.5f) * r;
        long first = std::clamp(static_cast<long>(std::floor(c - s)), 0L, static_cast<long>(n));
        long last = std::clamp(static_cast<long>(std::ceil(c + s)), 0L, static_cast<long>(n));
        // If clamping empties the range, one tap is kept, at index n-1 when first had reached n.
        if (last <= first) {
            first = std::min(first, static_cast<long>(n) - 1);
            last = first + 1;
        }
        std::vector<float> w;
        float sum = 0.0f;
        for (long i = first; i < last; ++i) {
            // The tent falls from 1 at the centre to 0 at distance s. Negative values become zero
            // but stay in the list as taps.
            w.push_back(std::max(0.0f, 1.0f - std::fabs((static_cast<float>(i) + 0.5f - c) / s)));
            sum += w.back();
        }
        // Normalising makes the weights sum to one, so a flat region keeps its value apart from
        // float rounding.
        for (float& x : w) x /= sum;
        for (std::uint32_t k = 0; k < other; ++k) {
            for (int ch = 0; ch < 4; ++ch) {
                float acc = 0.0f;
                for (long i = first; i < last; ++i) {
                    // Along columns, tap i is row i of a picture that is `other` pixels wide.
                    // Otherwise, tap i is pixel i of row k in a picture that is n pixels wide.
                    const std::size_t at = along_columns ? (std::size_t(i) * other + k) * 4 + ch
                                                         : (std::size_t{k} * n + std::size_t(i)) * 4 + ch;
                    acc += w[std::size_t(i - first)] * in[at];
                }
                const std::size_t to = along_columns ? (std::size_t{o} * other + k) * 4 + ch
                                                     : (std::size_t{k} * m + o) * 4 + ch;
                out[to] = acc;
            }
        }
    }
    return out;
}

// The float output of the column pass feeds the row pass directly, so no 8-bit rounding happens
// between the passes.
base::Image reference_resize(const base::Image& src, std::uint32_t w, std::uint32_t h) {
    const std::vector<float> in(src.rgba.begin(), src.rgba.end());
    const auto columns = reference_pass(in, src.height, h, true, src.width);
    const auto rows = reference_pass(columns, src.width, w, false, h);
    base::Image out(w, h);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // std::round takes halves away from zero, which is why 127.5 becomes 128 in the halves
        // test below.
        out.rgba[i] = static_cast<std::uint8_t>(std::round(std::clamp(rows[i], 0.0f, 255.0f)));
    }
    return out;
}

// The same seed always gives the same picture. Each byte is the low byte of one mt19937 draw.
base::Image noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 random(seed);
    base::Image image(w, h);
    for (auto& b : image.rgba) b = static_cast<std::uint8_t>(random());
    return image;
}

TEST(ResizeTriangle, MatchesThePlainFilter) {
    struct Case {
        std::uint32_t w, h, new_w, new_h;
    };
    const std::vector<Case> cases = {
        {7, 5, 3, 2},   {2, 1, 1, 1},    {5, 1, 2, 1},     {33, 17, 32, 16}, {97, 61, 32, 20},
        {40, 9, 13, 9}, {64, 64, 21, 3}, {300, 7, 101, 2}, {19, 300, 5, 78}, {1000, 3, 320, 1},
        {90, 40, 60, 26}, {1921, 4, 1280, 2}, {2, 2, 1, 1},
        // Large enough to be cut into bands of rows of unequal heights.
        {1601, 1003, 1280, 801},
    };
    // Each case takes the next seed, so the order of the list fixes which noise each size gets.
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.new_w) + "x" +
                     std::to_string(c.new_h));
        const auto src = noise(c.w, c.h, seed++);
        const auto want = reference_resize(src, c.new_w, c.new_h);
        const auto got = resize_triangle(src, c.new_w, c.new_h);
        ASSERT_EQ(got.width, c.new_w);
        ASSERT_EQ(got.height, c.new_h);
        EXPECT_EQ(got.rgba, want.rgba);
        // Every kernel must match the reference itself, not merely agree with resize_triangle.
        for (const auto kernel : detail::available_kernels()) {
            EXPECT_EQ(detail::resize_triangle_with(kernel, src, c.new_w, c.new_h).rgba, want.rgba)
                << "kernel " << static_cast<int>(kernel);
        }
    }
}

TEST(ResizeTriangle, HalvesRoundAwayFromZeroAndChannelsStayApart) {
    // Two pixels into one: each weighs exactly one half.
    base::Image src(2, 1);
    src.rgba = {255, 2, 0, 0,  //
                  0, 3, 255, 255};
    // Here n=2 and m=1, so r=2, s=2 and c=1. Both source centres, 0.5 and 1.5, lie 0.5 away and
    // weigh 0.75 before normalising, which leaves one half each.
    const auto got = resize_triangle(src, 1, 1);
    // 127.5 -> 128 and 2.5 -> 3; colour is not weighted by alpha.
    EXPECT_EQ(got.rgba, (std::vector<std::uint8_t>{128, 3, 128, 128}));
}

TEST(ResizeTriangle, SolidPictureStaysSolid) {
    base::Image src(1921, 1081);
    for (std::size_t i = 0; i < src.rgba.size(); i += 4) {
        src.rgba[i] = 12;
        src.rgba[i + 1] = 250;
        src.rgba[i + 2] = 77;
        src.rgba[i + 3] = 0;
    }
    // The ratios are not whole numbers in either direction. Alpha is 0 everywhere, so a filter
    // that weighted colour by alpha would lose the colour.
    const auto got = resize_triangle(src, 1280, 719);
    for (std::size_t i = 0; i < got.rgba.size(); i += 4) {
        ASSERT_EQ(got.rgba[i], 12);
        ASSERT_EQ(got.rgba[i + 1], 250);
        ASSERT_EQ(got.rgba[i + 2], 77);
        ASSERT_EQ(got.rgba[i + 3], 0);
    }
}

}  // namespace
}  // namespace capture
