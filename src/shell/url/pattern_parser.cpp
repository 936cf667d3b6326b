/*
 * Turns a URL pattern string into a list of items, and the items back into a regular expression or
 * a pattern string. The Tokenizer splits the UTF-32 input into tokens. PatternParser groups the
 * tokens into fixed text and into named or numbered groups, each with an optional prefix, suffix
 * and modifier, and passes all fixed text through the caller's EncodingCallback. generate_regexp
 * and generate_pattern_string read only the items and the PatternOptions, so they must get the
 * same options that parsing used.
 */
#include "shell/url/pattern_parser.h"

#include <glib.h>

#include "shell/url/utf8.h"

namespace shell::url_pattern_detail {

using url_detail::encode_utf8;

namespace {

// Invalid UTF-8 coming back from the encoding callback becomes an empty string here, not an error.
std::u32string to_u32(std::string_view s) { return url_detail::decode_utf8(s).value_or(std::u32string()); }

std::string cp_text(std::u32string_view s) { return encode_utf8(s); }

bool is_ascii(char32_t c) { return c < 0x80; }

// Scans the input once, left to right. index_ is where the current token starts, and next_ is one
// past the code point held in cp_. Each add records a token at index_ and moves index_ to the
// given position, so each pass of run either emits one token or fails.
class Tokenizer {
public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    // The result ends with one End token, whose index is the input length. Under Strict policy,
    // the first malformed spot stops the run with a message giving its code point index.
    base::Result<std::vector<Token>> run() {
        while (index_ < input_.size()) {
            seek_and_next(index_);
            if (cp_ == U'*') {
                add_default(TokenType::Asterisk);
                continue;
            }
            if (cp_ == U'+' || cp_ == U'?') {
                add_default(TokenType::OtherModifier);
                continue;
            }
            if (cp_ == U'\\') {
                // A backslash as the last code point escapes nothing; under Lenient policy it
                // becomes an InvalidChar token holding just the backslash.
                if (index_ == input_.size() - 1) {
                    if (!error(next_, index_)) return failure();
                    continue;
                }
                // The token's value is the escaped code point alone, without the backslash. For
                // example, "\+" at 0 gives EscapedChar "+" at index 0, and the next token starts
                // at 2.
                const std::size_t escaped_index = next_;
                next();
                add_with_length(TokenType::EscapedChar, next_, escaped_index);
                continue;
            }
            if (cp_ == U'{') {
                add_default(TokenType::Open);
                continue;
            }
            if (cp_ == U'}') {
                add_default(TokenType::Close);
                continue;
            }
            if (cp_ == U':') {
                // Reads the name code points that follow the colon, and the first one must be a
                // valid start. So ":1a" has an empty name and is an error, while ":a1" gives Name
                // "a1".
                std::size_t name_position = next_;
                const std::size_t name_start = name_position;
                while (name_position < input_.size()) {
                    seek_and_next(name_position);
                    if (!is_valid_name_code_point(cp_, name_position == name_start)) break;
                    name_position = next_;
                }
                if (name_position <= name_start) {
                    if (!error(name_start, index_)) return failure();
                    continue;
                }
                add_with_length(TokenType::Name, name_position, name_start);
                continue;
            }
            if (cp_ == U'(') {
                if (!regexp()) return failure();
                continue;
            }
            add_default(TokenType::Char);
        }
        add_with_length(TokenType::End, index_, index_);
        return std::move(tokens_);
    }

private:
    base::Err<std::string> failure() const { return base::err(message_); }

    void next() { cp_ = input_[next_++]; }
    void seek_and_next(std::size_t index) {
        next_ = index;
        next();
    }
    void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
        tokens_.push_back(Token{type, index_, std::u32string(input_.substr(value_position, value_length))});
        index_ = next_position;
    }
    void add_with_length(TokenType type, std::size_t next_position, std::size_t value_position) {
        add(type, next_position, value_position, next_position - value_position);
    }
    void add_default(TokenType type) { add_with_length(type, next_, index_); }

    // False when the policy makes the error fatal.
    bool error(std::size_t next_position, std::size_t value_position) {
        if (policy_ == TokenizePolicy::Strict) {
            message_ = "invalid pattern at character " + std::to_string(value_position);
            return false;
        }
        add_with_length(TokenType::InvalidChar, next_position, value_position);
        return true;
    }

    // Reads a parenthesised regular expression that starts after the '(' at index_. Every code
    // point must be ASCII, and the body may not begin with '?'. A nested '(' must be followed by
    // '?', and a backslash carries the next code point through unread. Each fault goes through
    // error, so under Lenient policy it yields an InvalidChar holding the '(' and returns true.
    bool regexp() {
        std::size_t depth = 1;
        std::size_t position = next_;
        const std::size_t start = position;
        while (position < input_.size()) {
            seek_and_next(position);
            if (!is_ascii(cp_)) return error(start, index_);
            if (position == start && cp_ == U'?') return error(start, index_);
            if (cp_ == U'\\') {
                if (position == input_.size() - 1) return error(start, index_);
                next();
                if (!is_ascii(cp_)) return error(start, index_);
                position = next_;
                continue;
            }
            if (cp_ == U')') {
                if (--depth == 0) {
                    position = next_;
                    break;
                }
            } else if (cp_ == U'(') {
                ++depth;
                if (position == input_.size() - 1) return error(start, index_);
                // Peeks at one code point to require '?' after a nested '(' and then rewinds
                // next_, so the '?' is read again as an ordinary code point of the body.
                const std::size_t temporary = next_;
                next();
                if (cp_ != U'?') return error(start, index_);
                next_ = temporary;
            }
            position = next_;
        }
        if (depth != 0) return error(start, index_);
        // The closing ')' is not part of the value. For example, "(\d+)" at index 0 has start 1
        // and ends with position 5, so the length is 3 and the value is "\d+". An empty "()" is an
        // error.
        const std::size_t length = position - start - 1;
        if (length == 0) return error(start, index_);
        add(TokenType::Regexp, position, start, length);
        return true;
    }

    std::u32string_view input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t next_ = 0;
    char32_t cp_ = 0;
    std::string message_;
};

// Puts a backslash before every regexp syntax code point, '/' included, so that text matches
// literally; for example, "a.b" becomes "a\.b".
std::u32string escape_regexp_string(std::u32string_view input) {
    std::u32string out;
    for (char32_t c : input) {
        switch (c) {
        case U'.': case U'+': case U'*': case U'?': case U'^': case U'$': case U'{': case U'}':
        case U'(': case U')': case U'[': case U']': case U'|': case U'/': case U'\\':
            out += U'\\';
            break;
        default:
            break;
        }
        out += c;
    }
    return out;
}

// A lazy run of code points other than the delimiter, e.g. "[^\/]+?" for pathname options.
std::u32string segment_wildcard_regexp(const PatternOptions& options) {
    return U"[^" + escape_regexp_string(options.delimiter) + U"]+?";
}

const std::u32string kFullWildcard = U".*";

std::u32string modifier_string(Modifier m) {
    switch (m) {
    case Modifier::ZeroOrMore: return U"*";
    case Modifier::Optional: return U"?";
    case Modifier::OneOrMore: return U"+";
    case Modifier::None: break;
    }
    return U"";
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Walks the tokens with index_, and try_consume consumes nothing when the type does not match.
// Fixed text collects in pending_. It is emitted as one FixedText item just before the next group
// item or at End, so adjacent characters, escapes and bare "{...}" groups merge into one item.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const PatternOptions& options, const EncodingCallback& encode)
        : tokens_(std::move(tokens)), options_(options), encode_(encode),
          segment_wildcard_(segment_wildcard_regexp(options)) {}

    base::Result<std::vector<PatternItem>> run() {
        while (index_ < tokens_.size()) {
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            // A Char right before a name, regexp or '*' becomes that group's prefix only when it
            // equals options_.prefix; any other Char goes back into the text. With pathname
            // options, "/:id" gives an item with prefix "/", while "-:id" gives text "-" and then
            // an item with no prefix.
            if (name_token || regexp_or_wildcard) {
                std::u32string prefix;
                if (char_token) prefix = char_token->value;
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_ += prefix;
                    prefix.clear();
                }
                if (!flush_pending()) return failure();
                const Token* modifier = try_consume_modifier();
                if (!add_item(prefix, name_token, regexp_or_wildcard, U"", modifier)) return failure();
                continue;
            }
            const Token* fixed = char_token;
            if (!fixed) fixed = try_consume(TokenType::EscapedChar);
            if (fixed) {
                pending_ += fixed->value;
                continue;
            }
            // A braced group reads, in order: text, an optional name, an optional regexp (or '*'
            // when there is no name), text, '}', and an optional modifier.
            if (try_consume(TokenType::Open)) {
                const std::u32string prefix = consume_text();
                const Token* inner_name = try_consume(TokenType::Name);
                const Token* inner_regexp = try_consume_regexp_or_wildcard(inner_name);
                const std::u32string suffix = consume_text();
                if (!try_consume(TokenType::Close)) return fail_at("expected '}'");
                const Token* modifier = try_consume_modifier();
                if (!add_item(prefix, inner_name, inner_regexp, suffix, modifier)) return failure();
                continue;
            }
            // Only End is accepted here, so a Close or a modifier with nothing before it fails.
            if (!flush_pending()) return failure();
            if (!try_consume(TokenType::End)) return fail_at("unexpected character");
        }
        return std::move(items_);
    }

private:
    base::Err<std::string> failure() const { return base::err(message_); }
    base::Err<std::string> fail_at(const std::string& what) {
        const std::size_t at = index_ < tokens_.size() ? tokens_[index_].index : 0;
        message_ = "invalid pattern: " + what + " at character " + std::to_string(at);
        return failure();
    }

    const Token* try_consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
        return &tokens_[index_++];
    }
    // A '*' right after a group is its modifier, so ":a*" reads as a repeated name, not as a name
    // followed by a wildcard.
    const Token* try_consume_modifier() {
        const Token* t = try_consume(TokenType::OtherModifier);
        return t ? t : try_consume(TokenType::Asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::Regexp);
        if (!name_token && !t) t = try_consume(TokenType::Asterisk);
        return t;
    }
    std::u32string consume_text() {
        std::u32string result;
        for (;;) {
            const Token* t = try_consume(TokenType::Char);
            if (!t) t = try_consume(TokenType::EscapedChar);
            if (!t) break;
            result += t->value;
        }
        return result;
    }

    bool encode(std::u32string_view text, std::u32string& out) {
        auto encoded = encode_(cp_text(text));
        if (!encoded) {
            message_ = std::move(encoded).error();
            return false;
        }
        out = to_u32(*encoded);
        return true;
    }

    bool flush_pending() {
        if (pending_.empty()) return true;
        PatternItem item{ItemType::FixedText, {}, Modifier::None, {}, {}, {}};
        if (!encode(pending_, item.value)) return false;
        pending_.clear();
        items_.push_back(std::move(item));
        return true;
    }

    // A group with no name, no regexp and no modifier is plain text and joins pending_. With a
    // modifier but no name or regexp, it becomes a FixedText item that carries the modifier:
    // "{abc}?" gives optional text "abc", and "{}?" gives nothing.
    bool add_item(const std::u32string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                  const std::u32string& suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            if (modifier_token->value == U"?") modifier = Modifier::Optional;
            else if (modifier_token->value == U"*") modifier = Modifier::ZeroOrMore;
            else if (modifier_token->value == U"+") modifier = Modifier::OneOrMore;
        }
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
            pending_ += prefix;
            return true;
        }
        if (!flush_pending()) return false;
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty()) return true;
            PatternItem item{ItemType::FixedText, {}, modifier, {}, {}, {}};
            if (!encode(prefix, item.value)) return false;
            items_.push_back(std::move(item));
            return true;
        }
        // A name alone means a segment wildcard, and a bare '*' means the full wildcard. A written
        // regexp whose text equals either one is stored the same way. So with pathname options,
        // "(.*)" becomes a FullWildcard item with an empty value.
        std::u32string regexp_value;
        if (!regexp_or_wildcard) {
            regexp_value = segment_wildcard_;
        } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
            regexp_value = kFullWildcard;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        ItemType type = ItemType::Regexp;
        if (regexp_value == segment_wildcard_) {
            type = ItemType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcard) {
            type = ItemType::FullWildcard;
            regexp_value.clear();
        }
        // Unnamed groups get the names "0", "1", ... in order. A name token cannot start with a
        // digit, so the two kinds of name never clash, and generate_pattern_string tells them
        // apart by the first code point.
        std::u32string name;
        if (name_token) {
            name = name_token->value;
        } else {
            for (char c : std::to_string(next_numeric_name_++)) name += static_cast<char32_t>(c);
        }
        for (const auto& p : items_) {
            if (p.name == name) {
                message_ = "invalid pattern: duplicate group name \"" + cp_text(name) + "\"";
                return false;
            }
        }
        PatternItem item{type, std::move(regexp_value), modifier, std::move(name), {}, {}};
        if (!encode(prefix, item.prefix) || !encode(suffix, item.suffix)) return false;
        items_.push_back(std::move(item));
        return true;
    }

    // options_ and encode_ are references, so the objects given to the constructor must outlive
    // the parser, as they do in parse_pattern_string.
    std::vector<Token> tokens_;
    const PatternOptions& options_;
    const EncodingCallback& encode_;
    std::u32string segment_wildcard_;
    std::vector<PatternItem> items_;
    std::u32string pending_;
    std::size_t index_ = 0;
    std::size_t next_numeric_name_ = 0;
    std::string message_;
};

}  // namespace

// '$' and '_' are valid anywhere and ASCII letters are valid anywhere. ASCII digits, 0x200C and
// 0x200D are valid only after the first code point. Beyond ASCII, GLib's general category decides
// after the listed exceptions.
bool is_valid_name_code_point(char32_t c, bool first) {
    if (c == U'$' || c == U'_') return true;
    if (!first && (c == 0x200C || c == 0x200D)) return true;
    if (c < 0x80) {
        const bool alpha = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
        return first ? alpha : alpha || is_ascii_digit(c);
    }
    // ID_Start and ID_Continue from the general categories plus the few
    // Other_ID_Start / Other_ID_Continue code points.
    switch (c) {
    case 0x1885: case 0x1886: case 0x2118: case 0x212E: case 0x309B: case 0x309C:
        return true;
    case 0x00B7: case 0x0387: case 0x19DA: case 0x30FB: case 0xFF65:
        return !first;
    default:
        break;
    }
    if (!first && c >= 0x1369 && c <= 0x1371) return true;
    // Pattern_Syntax code points that carry letter-like categories are none; the
    // categories decide.
    switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_LETTER_NUMBER:
        return true;
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
        return !first;
    default:
        return false;
    }
}

base::Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

PatternOptions default_options() { return {}; }
// Hostnames split on '.' and have no implicit prefix. Pathnames split on '/', and a '/' before a
// group becomes its prefix.
PatternOptions hostname_options() { return {U".", U"", false}; }
PatternOptions pathname_options() { return {U"/", U"/", false}; }

base::Result<std::vector<PatternItem>> parse_pattern_string(std::u32string_view input, const PatternOptions& options,
                                                            const EncodingCallback& encode) {
    auto tokens = TRY(tokenize(input, TokenizePolicy::Strict));
    return PatternParser(std::move(tokens), options, encode).run();
}

// names gets one entry per non-FixedText item, in item order; the regexp is anchored with "^" and
// "$".
RegexpAndNames generate_regexp(const std::vector<PatternItem>& items, const PatternOptions& options) {
    std::u32string result = U"^";
    RegexpAndNames out;
    const std::u32string segment = segment_wildcard_regexp(options);
    for (const auto& item : items) {
        const std::u32string mod = modifier_string(item.modifier);
        if (item.type == ItemType::FixedText) {
            if (item.modifier == Modifier::None) {
                result += escape_regexp_string(item.value);
            } else {
                result += U"(?:" + escape_regexp_string(item.value) + U")" + mod;
            }
            continue;
        }
        out.names.push_back(cp_text(item.name));
        std::u32string value = item.value;
        if (item.type == ItemType::SegmentWildcard) value = segment;
        else if (item.type == ItemType::FullWildcard) value = kFullWildcard;
        if (item.prefix.empty() && item.suffix.empty()) {
            if (item.modifier == Modifier::None || item.modifier == Modifier::Optional) {
                result += U"(" + value + U")" + mod;
            } else {
                result += U"((?:" + value + U")" + mod + U")";
            }
            continue;
        }
        const std::u32string prefix = escape_regexp_string(item.prefix);
        const std::u32string suffix = escape_regexp_string(item.suffix);
        if (item.modifier == Modifier::None || item.modifier == Modifier::Optional) {
            result += U"(?:" + prefix + U"(" + value + U")" + suffix + U")" + mod;
            continue;
        }
        // A repeated group with a prefix captures all of its repetitions together, separators
        // included. With pathname options, "/:id+" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))",
        // whose capture for "/a/b" is "a/b". ZeroOrMore makes the whole group optional.
        result += U"(?:" + prefix + U"((?:" + value + U")(?:" + suffix + prefix + U"(?:" + value + U"))*)" + suffix +
                  U")";
        if (item.modifier == Modifier::ZeroOrMore) result += U"?";
    }
    result += U"$";
    out.regexp = cp_text(result);
    return out;
}

// Escapes only the pattern syntax code points, so the output re-tokenizes as Char and EscapedChar
// tokens with the same text.
std::u32string escape_pattern_string(std::u32string_view input) {
    std::u32string out;
    for (char32_t c : input) {
        switch (c) {
        case U'+': case U'*': case U'?': case U':': case U'{': case U'}': case U'(': case U')': case U'\\':
            out += U'\\';
            break;
        default:
            break;
        }
        out += c;
    }
    return out;
}

// Adds braces and escapes only where writing an item plainly would tokenize or group differently
// from the item list.
std::string generate_pattern_string(const std::vector<PatternItem>& items, const PatternOptions& options) {
    std::u32string result;
    const std::u32string segment = segment_wildcard_regexp(options);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const PatternItem& item = items[i];
        const PatternItem* previous = i > 0 ? &items[i - 1] : nullptr;
        const PatternItem* next = i + 1 < items.size() ? &items[i + 1] : nullptr;
        const std::u32string mod = modifier_string(item.modifier);
        if (item.type == ItemType::FixedText) {
            if (item.modifier == Modifier::None) {
                result += escape_pattern_string(item.value);
            } else {
                result += U"{" + escape_pattern_string(item.value) + U"}" + mod;
            }
            continue;
        }
        // Names starting with a digit are the ones PatternParser generated, and they are not
        // written out.
        const bool custom_name = !item.name.empty() && !is_ascii_digit(item.name[0]);
        bool needs_grouping = !item.suffix.empty() || (!item.prefix.empty() && item.prefix != options.prefix);
        // Writing a bare ":name" here would be misread. Text that follows would extend the name,
        // an unnamed "(x)" would become its regexp, and a "*" would become its modifier. So the
        // item gets braces: name "id" followed by text "x" is written "{:id}x".
        if (!needs_grouping && custom_name && item.type == ItemType::SegmentWildcard &&
            item.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == ItemType::FixedText) {
                if (!next->value.empty() && is_valid_name_code_point(next->value[0], false)) needs_grouping = true;
            } else {
                needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
            }
        }
        // If the text before an item without a prefix ends in the prefix code point, that code
        // point would be read back as the item's prefix. So pathname items "/a/" and :b without a
        // prefix are written "/a/{:b}".
        if (!needs_grouping && item.prefix.empty() && previous && previous->type == ItemType::FixedText &&
            !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
            needs_grouping = true;
        }
        if (needs_grouping) result += U"{";
        result += escape_pattern_string(item.prefix);
        if (custom_name) result += U":" + item.name;
        if (item.type == ItemType::Regexp) {
            result += U"(" + item.value + U")";
        } else if (item.type == ItemType::SegmentWildcard && !custom_name) {
            result += U"(" + segment + U")";
        } else if (item.type == ItemType::FullWildcard) {
            // An unnamed full wildcard is written "(.*)" right after an unbraced group that has no
            // modifier, because a "*" there would become that group's modifier. A named full
            // wildcard is always written ":name(.*)".
            if (!custom_name && (!previous || previous->type == ItemType::FixedText ||
                                 previous->modifier != Modifier::None || needs_grouping || !item.prefix.empty())) {
                result += U"*";
            } else {
                result += U"(" + kFullWildcard + U")";
            }
        }
        // A suffix that starts with a name code point would extend the name, so that code point is
        // escaped: name "id" with suffix "x" gives "{:id\x}".
        if (item.type == ItemType::SegmentWildcard && custom_name && !item.suffix.empty() &&
            is_valid_name_code_point(item.suffix[0], false)) {
            result += U"\\";
        }
        result += escape_pattern_string(item.suffix);
        if (needs_grouping) result += U"}";
        result += mod;
    }
    return cp_text(result);
}

}  // namespace shell::url_pattern_detail
