/*
 * Appends JSON pieces to one growing string. Strings are copied in runs between the bytes that
 * need escaping. Base64 text and numbers are written straight into the buffer, and key writes the
 * separating comma before the quoted name.
 */
#include "screen/json_writer.h"

#include <array>
#include <charconv>

#include "capture/image/base64.h"

namespace screen {

namespace {

// For each byte: 0 copies it as it is, any other value is the letter after the reverse
// solidus ('u' for the \u00XX form).
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

}  // namespace

void JsonWriter::string(std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    buffer_.push_back('"');
    // Bytes that need no escape are not copied one by one; each run is appended in one piece when
    // an escaped byte or the end is reached.
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char escape = kEscapes[static_cast<unsigned char>(text[i])];
        if (escape == 0) continue;
        buffer_.append(text.substr(run, i - run));
        run = i + 1;
        buffer_.push_back('\\');
        buffer_.push_back(escape);
        if (escape == 'u') {
            const auto c = static_cast<unsigned char>(text[i]);
            const char digits[4] = {'0', '0', kHex[c >> 4], kHex[c & 15]};
            buffer_.append(digits, 4);
        }
    }
    // Appends the tail after the last escape; a text with no escapes goes in here as one append.
    buffer_.append(text.substr(run));
    buffer_.push_back('"');
}

void JsonWriter::base64_string(std::span<const std::uint8_t> bytes) {
    buffer_.push_back('"');
    capture::base64_append(buffer_, bytes);
    buffer_.push_back('"');
}

void JsonWriter::number(std::uint32_t value) {
    // Ten digits hold the largest uint32 value, 4294967295, so to_chars always has room.
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    buffer_.append(digits, end);
}

void JsonWriter::key(std::string_view name, bool first) {
    if (!first) buffer_.push_back(',');
    string(name);
    buffer_.push_back(':');
}

}  // namespace screen
