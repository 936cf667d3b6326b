#pragma once
// The check of the engine module's image: zlib's CRC-32 of its bytes, made when the program
// is built and again before a first start loads the image. It finds a damaged file (a bad
// disk, a copy cut short); it guards against no one, as it travels in the same file.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

namespace dorvi {

inline std::uint32_t engine_checksum(std::span<const unsigned char> bytes) {
    uLong crc = ::crc32(0, nullptr, 0);
    while (!bytes.empty()) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
        crc = ::crc32(crc, bytes.data(), n);
        bytes = bytes.subspan(n);
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace dorvi
