#pragma once
// Turns one captured picture into one JPEG: rejects an empty picture, scales a picture
// wider than the limit down to it (triangle filter) and encodes at the given quality.

#include <cstdint>
#include <string>
#include <vector>

#include "base/image.h"
#include "base/result.h"

namespace screen {

struct EncodedFrame {
    std::vector<std::uint8_t> jpeg;  // one complete JPEG file
    std::uint32_t width = 0;         // the size in the JPEG's frame header
    std::uint32_t height = 0;
};

// Fails with "пустой кадр" for a picture with no pixels, or "JPEG: " and the encoder's
// text. `width_limit` must be at least 1. Only the width is limited; nothing is enlarged.
base::Result<EncodedFrame> encode_frame(base::ImageView picture, std::uint32_t width_limit, std::uint8_t quality);

}  // namespace screen
