/*
 * Produces one JPEG from a captured picture, shrinking it only when it is wider than the limit
 * while keeping the aspect ratio, then reports the size that was actually encoded.
 */
#include "screen/encode_frame.h"

#include <optional>

#include "capture/image/jpeg.h"
#include "capture/image/resample.h"

namespace screen {

base::Result<EncodedFrame> encode_frame(base::ImageView picture, std::uint32_t width_limit, std::uint8_t quality) {
    if (picture.width == 0 || picture.height == 0) return base::err("пустой кадр");

    // Holds the resized pixels, so to_encode can point into them until the encoding is done.
    std::optional<base::Image> scaled;
    base::ImageView to_encode = picture;
    if (picture.width > width_limit) {
        // Rounded down, never to the nearest, and at least one row.
        auto new_height = static_cast<std::uint32_t>(std::uint64_t{width_limit} * picture.height / picture.width);
        // Example: a 5000×2 picture with limit 1280 gives 1280·2/5000 = 0 rows, raised here to 1;
        // 1920×1080 gives 720.
        if (new_height == 0) new_height = 1;
        scaled = capture::resize_triangle(picture, width_limit, new_height);
        to_encode = scaled->view();
    }

    auto jpeg = capture::encode_jpeg(to_encode, quality);
    if (!jpeg) return base::err("JPEG: " + std::move(jpeg).error());
    // The width and height come from to_encode, so they are the scaled size whenever scaling took
    // place.
    return EncodedFrame{std::move(jpeg).value(), to_encode.width, to_encode.height};
}

}  // namespace screen
