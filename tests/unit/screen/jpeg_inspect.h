#pragma once
// Test helpers that read JPEG files without the encoder's library: a walk over the
// segments, and decoding by the djpeg program.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_jpeg {

struct Segment {
    std::uint8_t marker = 0;            // the byte after 0xFF
    std::vector<std::uint8_t> payload;  // without the length field
};

struct Parsed {
    std::vector<Segment> segments;  // SOI and EOI included, with empty payloads
    std::size_t entropy_bytes = 0;  // bytes between SOS's header and EOI
    bool entropy_has_markers = false;  // anything but 0xFF00 stuffing (RSTn, ...) inside the scan
    std::string error;              // empty when the walk reached EOI at the very end
};

Parsed parse(const std::vector<std::uint8_t>& file);

struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel
};

// nullopt when the decoder is missing or refuses the file.
std::optional<Decoded> decode_with_djpeg(const std::vector<std::uint8_t>& file);

bool have_djpeg();

}  // namespace testing_jpeg
