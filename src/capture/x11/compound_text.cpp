#include "capture/x11/compound_text.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "base/glib_ptr.h"
#include "capture/x11/text.h"

namespace capture {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::uint8_t kCsi = 0x9b;
constexpr char kStx = '\x02';

// A character set as the converter takes it. Each character's compound-text bytes are
// turned into bytes of `encoding`: `prefix` first (an EUC single shift), and the high
// bit set on the bytes of two-byte sets (their EUC form).
struct Charset {
    const char* encoding = nullptr;  // null: ASCII, copied as it is
    int width = 1;
    const char* prefix = "";
};

constexpr Charset kAscii{};
constexpr Charset kLatin1{"ISO-8859-1"};

// ESC ( F: a 94-character set into the left half.
std::optional<Charset> left_94(char final) {
    switch (final) {
        case 'B': return kAscii;
        case 'J': return Charset{"JIS_C6220-1969-RO"};
        default: return std::nullopt;
    }
}

// ESC ) F: a 94-character set into the right half.
std::optional<Charset> right_94(char final) {
    if (final == 'I') return Charset{"EUC-JP", 1, "\x8e"};  // JIS X 0201 katakana
    return std::nullopt;
}

// ESC - F: a 96-character set into the right half.
std::optional<Charset> right_96(char final) {
    switch (final) {
        case 'A': return kLatin1;
        case 'B': return Charset{"ISO-8859-2"};
        case 'C': return Charset{"ISO-8859-3"};
        case 'D': return Charset{"ISO-8859-4"};
        case 'F': return Charset{"ISO-8859-7"};
        case 'G': return Charset{"ISO-8859-6"};
        case 'H': return Charset{"ISO-8859-8"};
        case 'L': return Charset{"ISO-8859-5"};
        case 'M': return Charset{"ISO-8859-9"};
        case 'T': return Charset{"TIS-620"};
        case 'V': return Charset{"ISO-8859-10"};
        case 'Y': return Charset{"ISO-8859-13"};
        case '_': return Charset{"ISO-8859-14"};
        case 'b': return Charset{"ISO-8859-15"};
        case 'f': return Charset{"ISO-8859-16"};
        default: return std::nullopt;
    }
}

// ESC $ ( F or ESC $ ) F: a 94×94 set, either half.
std::optional<Charset> double_94(char final) {
    switch (final) {
        case 'A': return Charset{"EUC-CN", 2};  // GB 2312
        case 'B': return Charset{"EUC-JP", 2};  // JIS X 0208
        case 'C': return Charset{"EUC-KR", 2};  // KS C 5601
        case 'D': return Charset{"EUC-JP", 2, "\x8f"};  // JIS X 0212
        case 'G': return Charset{"EUC-TW", 2};  // CNS 11643 plane 1
        case 'H': return Charset{"EUC-TW", 2, "\x8e\xa2"};  // plane 2
        default: return std::nullopt;
    }
}

// The encoding of an extended segment, named by its X font charset ("big5-0",
// "koi8-r", "iso8859-15"); the converter decides whether it knows it.
std::string extended_encoding(std::string_view name) {
    std::string encoding(name);
    if (encoding.size() > 2 && encoding.ends_with("-0")) encoding.resize(encoding.size() - 2);
    std::transform(encoding.begin(), encoding.end(), encoding.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return encoding;
}

std::optional<std::string> convert(std::string_view bytes, const char* encoding) {
    gsize written = 0;
    base::GCharPtr utf8(g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", encoding,
                                  nullptr, &written, nullptr));
    if (!utf8) return std::nullopt;
    return std::string(utf8.get(), written);
}

class Decoder {
public:
    explicit Decoder(std::string_view text) : text_(text) {}

    std::optional<std::string> run() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            const auto byte = static_cast<std::uint8_t>(c);
            bool ok = true;
            if (c == kEsc) {
                ok = escape();
            } else if (byte == kCsi) {
                ok = control_sequence();
            } else if (byte < 0x21 || byte == 0x7f) {
                ok = plain(c);  // controls, space and delete belong to no set
            } else if (byte < 0x80) {
                ok = character(gl_, false);
            } else if (byte >= 0xa0) {
                ok = character(gr_, true);
            } else {
                ok = false;  // C1 controls other than CSI have no place in a title
            }
            if (!ok) return std::nullopt;
        }
        if (!flush()) return std::nullopt;
        return std::move(out_);
    }

private:
    bool plain(char c) {
        if (!flush()) return false;
        out_.push_back(c);
        ++pos_;
        return true;
    }

    bool character(const Charset& set, bool right) {
        const auto width = static_cast<std::size_t>(set.width);
        if (pos_ + width > text_.size()) return false;
        if (!set.encoding) {
            // ASCII, and only on the left: the right half never holds it.
            if (right) return false;
            return plain(text_[pos_]);
        }
        if (run_encoding_ && std::string_view(run_encoding_) != set.encoding && !flush()) return false;
        run_encoding_ = set.encoding;
        run_ += set.prefix;
        for (std::size_t i = 0; i < width; ++i) {
            const auto byte = static_cast<std::uint8_t>(text_[pos_ + i]);
            // Both bytes of a pair come from the same half; the converter judges the rest.
            if ((byte >= 0x80) != right || (i > 0 && ((byte & 0x7f) < 0x21 || (byte & 0x7f) == 0x7f))) return false;
            run_.push_back(static_cast<char>(set.width == 2 ? (byte | 0x80) : byte));
        }
        pos_ += width;
        return true;
    }

    bool flush() {
        if (run_.empty()) return true;
        auto utf8 = convert(run_, run_encoding_);
        if (!utf8) return false;
        out_ += *utf8;
        run_.clear();
        return true;
    }

    std::optional<char> at(std::size_t i) const {
        if (i >= text_.size()) return std::nullopt;
        return text_[i];
    }

    // ESC and what follows it: a designation, or a segment in another encoding.
    bool escape() {
        const auto first = at(pos_ + 1);
        const auto second = at(pos_ + 2);
        const auto third = at(pos_ + 3);
        if (!first || !second) return false;
        std::optional<Charset> set;
        switch (*first) {
            case '(':
                if ((set = left_94(*second))) gl_ = *set;
                pos_ += 3;
                return set.has_value();
            case ')':
                if ((set = right_94(*second))) gr_ = *set;
                pos_ += 3;
                return set.has_value();
            case '-':
                if ((set = right_96(*second))) gr_ = *set;
                pos_ += 3;
                return set.has_value();
            case '$':
                if (*second == '(' || *second == ')') {
                    if (!third || !(set = double_94(*third))) return false;
                    (*second == '(' ? gl_ : gr_) = *set;
                    pos_ += 4;
                    return true;
                }
                // The older short form, ESC $ F, designates into the left half.
                if (!(set = double_94(*second))) return false;
                gl_ = *set;
                pos_ += 3;
                return true;
            case '%':
                if (*second == 'G') return utf8_segment();
                if (*second == '/') return extended_segment();
                return false;
            default: return false;
        }
    }

    // ESC % G, UTF-8 up to ESC % @ (or to the end).
    bool utf8_segment() {
        if (!flush()) return false;
        const std::size_t begin = pos_ + 3;
        std::size_t end = text_.find("\x1b%@", begin);
        const std::string_view bytes = text_.substr(begin, end == std::string_view::npos ? end : end - begin);
        if (!is_valid_utf8(bytes)) return false;
        out_ += bytes;
        pos_ = end == std::string_view::npos ? text_.size() : end + 3;
        return true;
    }

    // ESC % / F M L, then the set's name, STX and its bytes: (M - 128) * 128 + (L - 128)
    // bytes in all after L.
    bool extended_segment() {
        const auto width = at(pos_ + 3);
        const auto m = at(pos_ + 4);
        const auto l = at(pos_ + 5);
        if (!width || *width < '0' || *width > '4' || !m || !l) return false;
        const auto high = static_cast<std::uint8_t>(*m);
        const auto low = static_cast<std::uint8_t>(*l);
        if (high < 0x80 || low < 0x80) return false;
        const std::size_t length = std::size_t{high & 0x7fu} * 128 + (low & 0x7fu);
        const std::size_t begin = pos_ + 6;
        if (begin + length > text_.size()) return false;
        const std::string_view segment = text_.substr(begin, length);
        const std::size_t stx = segment.find(kStx);
        if (stx == std::string_view::npos || !flush()) return false;
        auto utf8 = convert(segment.substr(stx + 1), extended_encoding(segment.substr(0, stx)).c_str());
        if (!utf8) return false;
        out_ += *utf8;
        pos_ = begin + length;
        return true;
    }

    // CSI ... F: writing direction, which a title has no use for.
    bool control_sequence() {
        for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
            const auto byte = static_cast<std::uint8_t>(text_[i]);
            if (byte >= 0x40 && byte <= 0x7e) {
                pos_ = i + 1;
                return true;
            }
            if (byte < 0x20 || byte > 0x3f) return false;
        }
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    Charset gl_ = kAscii;
    Charset gr_ = kLatin1;
    std::string out_;
    std::string run_;
    const char* run_encoding_ = nullptr;
};

}  // namespace

std::optional<std::string> compound_text_to_utf8(std::string_view text) { return Decoder(text).run(); }

}  // namespace capture
