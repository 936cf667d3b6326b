/*
 * Parses and serializes URL hosts: bracketed IPv6 literals, opaque hosts, and domains that may
 * turn out to be IPv4 addresses. parse_host picks the path from the first character and the
 * is_opaque flag. Domains are percent-decoded, mapped to ASCII by domain_to_ascii (libidn2 for
 * non-ASCII or "xn--" labels), checked for forbidden code points, and, when the last label looks
 * numeric, reparsed as IPv4 and returned in dotted-decimal form. IPv6 results come back bracketed
 * with the longest zero run compressed, and each failure is a plain nullopt.
 */
#include "shell/url/host.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "shell/url/url_canon.h"
#include "shell/url/utf8.h"

namespace shell::url_detail {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Code points that may appear in no host at all, opaque or domain.
bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// Domains also exclude all C0 controls, '%' and DEL; the check runs on the ASCII output, so
// characters produced by decoding are caught too.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Only well-formed "%XX" triples are decoded; a lone '%' or "%g1" is copied unchanged.
        if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
            out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// --- IPv6 ---------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int word_index = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    // A leading ':' is valid only as "::". For "::1" compress and word_index become 1, the 1 lands
    // in address[1], and the final shift moves it to address[7].
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++word_index;
    }
    while (at(p) != -1) {
        if (word_index == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++word_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits make one 16-bit group.
        while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
            value = value * 16 + hex_value(static_cast<char>(at(p)));
            ++p;
            ++length;
        }
        // A '.' after digits starts an embedded IPv4 tail: the digits are reread as decimal, and
        // it needs two free groups, hence word_index at most 6.
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (word_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_byte;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    const unsigned number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_byte) {
                        ipv4_byte = number;
                    } else if (*ipv4_byte == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_byte = *ipv4_byte * 10 + number;
                    }
                    if (*ipv4_byte > 255) return std::nullopt;
                    ++p;
                }
                // Each pair of bytes fills one group as first*256+second; the group index advances
                // after the second and the fourth number.
                address[word_index] = static_cast<std::uint16_t>(address[word_index] * 0x100 + *ipv4_byte);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++word_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single trailing ':' after a group is rejected.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[word_index] = static_cast<std::uint16_t>(value);
        ++word_index;
    }
    // Groups written after "::" are moved to the end, filling from index 7 backwards. "1::2"
    // stores 1 in address[0] and 2 in address[2] with compress 2; one swap moves the 2 to
    // address[7], giving 1,0,0,0,0,0,0,2.
    if (compress) {
        int swaps = word_index - *compress;
        word_index = 7;
        while (word_index != 0 && swaps > 0) {
            std::swap(address[word_index], address[*compress + swaps - 1]);
            --word_index;
            --swaps;
        }
    } else if (word_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero words is compressed.
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static const char* hex = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // At index 0 both colons are written; elsewhere the previous group has already added
            // one.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string word;
        unsigned v = address[i];
        // Lowercase hex without leading zeros; a zero group prints as "0".
        do {
            word.insert(word.begin(), hex[v % 16]);
            v /= 16;
        } while (v);
        out += word;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// --- IPv4 ---------------------------------------------------------------------------

constexpr std::uint64_t kTooBig = std::uint64_t(1) << 40;

std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // "0x" selects hex and a leading '0' octal, so "010" is 8; "0x" or "0" alone is 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    // Values saturate at kTooBig, 2^40, which is above any IPv4 limit, so long inputs still fail
    // the range check instead of wrapping.
    std::uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        // Saturate: anything this large is out of range whatever follows.
        value = value >= kTooBig ? kTooBig : value * radix + digit;
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            fields.push_back(s.substr(start));
            return fields;
        }
        fields.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// One trailing empty label from a final dot is dropped. The host counts as IPv4 when its last
// label is all digits or parses as a hex or octal number: "example.0x1" does, "foo.bar" does not,
// and "." does not.
bool ends_in_a_number(std::string_view input) {
    auto fields = split_dots(input);
    if (fields.back().empty()) {
        if (fields.size() == 1) return false;
        fields.pop_back();
    }
    const auto last = fields.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_ascii_digit(c);
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

// Up to four parts; every part but the last must fit in a byte, and the last fills the remaining
// bytes.
std::optional<std::string> parse_ipv4(std::string_view input) {
    auto fields = split_dots(input);
    if (fields.back().empty() && fields.size() > 1) fields.pop_back();
    if (fields.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto field : fields) {
        auto n = parse_ipv4_number(field);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        std::uint64_t factor = 1;
        for (std::size_t k = 0; k < 3 - i; ++k) factor *= 256;
        ipv4 += numbers[i] * factor;
    }
    std::string out;
    // The four bytes are printed from high to low.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

// --- domains ------------------------------------------------------------------------

struct IdnFree {
    void operator()(char* p) const noexcept { idn2_free(p); }
};

// The ideographic and fullwidth full stops split labels like '.', and each becomes an ASCII '.' in
// the result.
bool is_label_separator(char32_t c) { return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

// UTS #46 ToASCII with the URL Standard's settings: non-transitional, no STD3 rules,
// no hyphen or DNS length checks. Plain ASCII labels need only lower-casing; the rest
// go through libidn2 label by label.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    auto decoded = decode_utf8(domain);
    if (!decoded) return std::nullopt;
    std::string result;
    std::u32string label;
    // ASCII labels not starting with "xn--" are only lower-cased; non-ASCII labels and "xn--"
    // labels go through libidn2, which can reject them. An empty label appends nothing, so "a..b"
    // keeps both dots.
    auto flush = [&]() -> bool {
        bool ascii = true;
        for (char32_t c : label) ascii = ascii && c < 0x80;
        std::string text = encode_utf8(label);
        if (ascii) {
            for (char& c : text) c = ascii_lower(c);
            if (text.rfind("xn--", 0) != 0) {
                result += text;
                return true;
            }
        }
        char* raw = nullptr;
        const int rc = idn2_to_ascii_8z(text.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        // The libidn2 buffer is owned at once, so it is freed on every return path.
        std::unique_ptr<char, IdnFree> out(raw);
        if (rc != IDN2_OK || !out) return false;
        for (const char* p = out.get(); *p; ++p) result.push_back(ascii_lower(*p));
        return true;
    };
    for (char32_t c : *decoded) {
        if (is_label_separator(c)) {
            if (!flush()) return std::nullopt;
            result += '.';
            label.clear();
        } else {
            label.push_back(c);
        }
    }
    if (!flush()) return std::nullopt;
    // Reached with an empty result only when the decoded domain had no characters.
    if (result.empty()) return std::nullopt;
    return result;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // "[" alone fails here because its last character is '[' itself.
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    // Opaque hosts keep their text: forbidden code points fail, and the rest is percent-encoded
    // with the C0Control set.
    if (is_opaque) {
        for (char c : input) {
            if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
        }
        std::string out;
        percent_encode(out, input, PercentSet::C0Control);
        return out;
    }
    if (input.empty()) return std::nullopt;
    // Percent-decoding comes before IDNA, so "%41" becomes "a".
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return std::nullopt;
    // Catches forbidden characters that came from escapes: "a%2Fb" decodes to "a/b" and fails.
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    // A host that ends in a number but is no valid address fails instead of staying a domain:
    // "a.1" and "1.2.3.4.5" both return nullopt.
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace shell::url_detail
