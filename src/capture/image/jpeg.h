#pragma once
// Baseline JPEG encoding over libjpeg-turbo, in one fixed form: SOF0, JFIF 1.02 APP0
// (aspect-ratio density 1/1), 4:4:4 YCbCr, IJG quality scaling of the Annex K tables,
// the standard Huffman tables, no other segments. Reads RGBA directly; alpha is ignored.

#include <cstdint>
#include <string>
#include <vector>

#include "base/image.h"
#include "base/result.h"

namespace capture {

// Quality on the 1..100 scale; 0 counts as 1 and anything above 100 as 100. Fails with
// the library's text when it refuses the picture (sides are limited, empty is refused).
base::Result<std::vector<std::uint8_t>> encode_jpeg(base::ImageView picture, int quality);

}  // namespace capture
