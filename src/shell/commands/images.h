#pragma once
// Images for the page: decoding PNG, JPEG and ICO files into RGBA, within size limits that
// keep a hostile file from exhausting memory.

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "shell/assets/window_icon.h"

namespace shell::images {

inline constexpr std::uint32_t kMaxSide = 16384;
inline constexpr std::uint64_t kMaxPixels = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxFileBytes = 64ull * 1024 * 1024;

// Errors: "unsupported image format (PNG, JPEG and ICO are read)", "the image is larger
// than ...", or "invalid image: " + the decoder's text.
base::Result<base::Image> decode(std::span<const std::uint8_t> bytes);
// A regular file of at most kMaxFileBytes, decoded. Errors name the path.
base::Result<base::Image> load_file(const std::string& path);
// RGBA as given: both sides non-zero, within the limits, exactly width × height × 4 bytes.
base::Result<base::Image> from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

}  // namespace shell::images
