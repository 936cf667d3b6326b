#pragma once
// Glob patterns for window and webview labels.
//
// Syntax: '*' matches any run of characters (also empty), '?' exactly one character,
// '[...]' one character of a set with ranges like "a-z", '[!...]' one character outside
// it; a ']' right after '[' or '[!' is a member of the set. Everything else, '\' included,
// stands for itself; "[*]" and "[?]" match those characters literally. Characters are
// Unicode scalar values (labels are UTF-8); matching is case-sensitive.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace shell {

class GlobPattern {
public:
    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

    struct Range {
        char32_t first;
        char32_t last;
    };
    struct Token {
        enum class Kind { Literal, AnyOne, AnyRun, Set } kind;
        char32_t literal = 0;
        bool negated = false;
        std::vector<Range> ranges;
    };

private:
    friend base::Result<GlobPattern> compile_window_pattern(std::string_view);
    std::string text_;
    std::vector<Token> tokens_;
};

// Compiles a label glob; an unterminated '[' set, a reversed range ("[z-a]") and
// text that is not UTF-8 are errors.
base::Result<GlobPattern> compile_window_pattern(std::string_view pattern);

}  // namespace shell
