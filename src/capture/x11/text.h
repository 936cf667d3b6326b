#pragma once
// Small text helpers of the facility: decoding X11 text properties, trimming.

#include <optional>
#include <string>
#include <string_view>

namespace capture {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// ISO 8859-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view text);

// `text` without the characters of the Unicode White_Space set at either end.
// Invalid UTF-8 is left as it stands.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace capture
