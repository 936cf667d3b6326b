#pragma once
// Downscaling with the triangle (tent) filter whose support widens with the reduction,
// so that every source pixel contributes. Separable: columns first (height), then rows
// (width), with unrounded float intermediates; the four channels are filtered alike and
// independently (colour is not weighted by alpha); the result is clamped to 0..255 and
// rounded half away from zero.

#include <cstdint>
#include <vector>

#include "base/image.h"

namespace capture {

// Returns a picture of exactly new_width x new_height. Meant for reductions; both new
// sides must be at least 1 and the source must not be empty.
base::Image resize_triangle(base::ImageView source, std::uint32_t new_width, std::uint32_t new_height);

namespace detail {

// The same filter computed with different instruction sets; every kernel gives the same
// bytes. resize_triangle uses the widest one the processor has. For tests.
enum class Kernel { plain, sse2, avx2 };
std::vector<Kernel> available_kernels();
base::Image resize_triangle_with(Kernel kernel, base::ImageView source, std::uint32_t new_width, std::uint32_t new_height);

}  // namespace detail

}  // namespace capture
