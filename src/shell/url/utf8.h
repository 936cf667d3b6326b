#pragma once
// UTF-8 helpers shared by the URL code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::url_detail {

// Decodes one scalar value at text[pos]; advances pos. Nothing on malformed input
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);
// The whole text as scalar values, or nothing when it is not UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

}  // namespace shell::url_detail
