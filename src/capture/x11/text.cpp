/*
 * UTF-8 helpers built on decode_at, which reads one code point and reports its byte length.
 * Validation steps through the text with it, and trimming uses it to measure white space at both
 * ends; the Latin-1 conversion encodes each byte directly.
 */
#include "capture/x11/text.h"

#include <cstdint>

namespace capture {
namespace {

// Decodes one character at `pos`; nullopt when the bytes there are not UTF-8.
std::optional<char32_t> decode_at(std::string_view text, std::size_t pos, std::size_t& length) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    char32_t cp = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // The smallest value each length may carry rejects overlong forms: C0 80 decodes to 0, below
    // 0x80, so it fails; surrogates and values past U+10FFFF fail too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return cp;
}

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t length = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += length) {
        if (!decode_at(text, pos, length)) return false;
    }
    return true;
}

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto byte = static_cast<std::uint8_t>(ch);
        if (byte < 0x80) {
            out.push_back(ch);
        } else {
            // Bytes 0x80..0xFF take two bytes: 0xE9 becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    // Leading: step forward over white space characters.
    std::size_t begin = 0;
    std::size_t length = 0;
    while (begin < text.size()) {
        const auto cp = decode_at(text, begin, length);
        // An undecodable byte also ends the leading scan, so it is kept as content.
        if (!cp || !is_white_space(*cp)) break;
        begin += length;
    }
    // Trailing: find the end of the last character that is not white space.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size(); pos += length) {
        const auto cp = decode_at(text, pos, length);
        // An invalid byte advances one byte and moves `end` past it, so white space after it is
        // still trimmed while the byte stays.
        if (!cp) length = 1;  // an invalid byte is content, never white space
        if (!cp || !is_white_space(*cp)) end = pos + length;
    }
    return text.substr(begin, end - begin);
}

}  // namespace capture
