#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).

#include <cstdint>
#include <span>
#include <string>

namespace capture {

// Appends the Base64 text of `bytes` to `out`, so that a prefix written first costs no copy.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace capture
