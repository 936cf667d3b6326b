#pragma once
// The pattern-string half of URL patterns: tokenizer, item list, and the regular
// expression and normalised pattern string generated from the items.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace shell::url_pattern_detail {

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
    TokenType type;
    std::size_t index;  // in code points
    std::u32string value;
};

enum class TokenizePolicy { Strict, Lenient };

base::Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

enum class ItemType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct PatternItem {
    ItemType type;
    std::u32string value;
    Modifier modifier = Modifier::None;
    std::u32string name;
    std::u32string prefix;
    std::u32string suffix;
};

struct PatternOptions {
    std::u32string delimiter;  // empty or one code point
    std::u32string prefix;     // empty or one code point
    bool ignore_case = false;
};

PatternOptions default_options();
PatternOptions hostname_options();
PatternOptions pathname_options();

// Canonicalises fixed text of a component (UTF-8 in, UTF-8 out).
using EncodingCallback = std::function<base::Result<std::string>(std::string_view)>;

base::Result<std::vector<PatternItem>> parse_pattern_string(std::u32string_view input, const PatternOptions& options,
                                                            const EncodingCallback& encode);

struct RegexpAndNames {
    std::string regexp;  // UTF-8
    std::vector<std::string> names;
};
RegexpAndNames generate_regexp(const std::vector<PatternItem>& items, const PatternOptions& options);
std::string generate_pattern_string(const std::vector<PatternItem>& items, const PatternOptions& options);

std::u32string escape_pattern_string(std::u32string_view input);
bool is_valid_name_code_point(char32_t c, bool first);

}  // namespace shell::url_pattern_detail
