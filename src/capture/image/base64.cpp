/*
 * Encodes bytes as Base64 text: base64_append sizes the output once, writes four characters for
 * each whole three bytes, then a padded final group; base64_encode is base64_append into an empty
 * string.
 */
#include "capture/image/base64.h"

namespace capture {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void base64_append(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    const std::size_t start = out.size();
    // Every started group of three bytes gives four characters, so 5 bytes give (5 + 2) / 3 * 4 =
    // 8.
    out.resize(start + (n + 2) / 3 * 4);
    char* p = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        p[0] = kAlphabet[(v >> 18) & 63];
        p[1] = kAlphabet[(v >> 12) & 63];
        p[2] = kAlphabet[(v >> 6) & 63];
        p[3] = kAlphabet[v & 63];
        p += 4;
    }
    // One leftover byte gives two characters and "==", two leftover bytes give three characters
    // and "=".
    if (const std::size_t rest = n - i; rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        p[0] = kAlphabet[(v >> 18) & 63];
        p[1] = kAlphabet[(v >> 12) & 63];
        p[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        p[3] = '=';
    }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

}  // namespace capture
