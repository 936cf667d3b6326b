/*
 * Compiles label globs into a flat token list and matches UTF-8 text against it one code point at
 * a time. compile_window_pattern decodes the pattern, folds each run of '*' into one AnyRun token,
 * and turns each bracket expression into a Set token holding inclusive ranges and a negation flag.
 * matches decodes the text and walks tokens and characters together, backing up only to the most
 * recent AnyRun. Text that is not valid UTF-8 is an error when compiling and simply fails to
 * match.
 */
#include "shell/url/glob.h"

#include <optional>

#include "shell/url/utf8.h"

namespace shell {

namespace {

bool set_contains(const GlobPattern::Token& set, char32_t c) {
    bool found = false;
    for (const auto& r : set.ranges) {
        if (c >= r.first && c <= r.last) {
            found = true;
            break;
        }
    }
    // Negation flips membership, so "[!a-c]" on 'b' gives found true against negated true, which
    // is no match.
    return found != set.negated;
}

bool token_matches(const GlobPattern::Token& t, char32_t c) {
    switch (t.kind) {
    case GlobPattern::Token::Kind::Literal: return t.literal == c;
    case GlobPattern::Token::Kind::AnyOne: return true;
    case GlobPattern::Token::Kind::Set: return set_contains(t, c);
    // AnyRun is never compared to a single character here; matches handles it before calling this.
    case GlobPattern::Token::Kind::AnyRun: break;
    }
    return false;
}

}  // namespace

bool GlobPattern::matches(std::string_view text) const {
    auto decoded = url_detail::decode_utf8(text);
    if (!decoded) return false;
    const std::u32string& s = *decoded;
    // Greedy scan that falls back to the last '*': linear in practice, never exponential.
    std::size_t ti = 0, pi = 0;
    std::optional<std::size_t> star_p;
    std::size_t star_t = 0;
    while (ti < s.size()) {
        // A star is first tried as empty; its token index and the text position are kept as the
        // point to back up to.
        if (pi < tokens_.size() && tokens_[pi].kind == Token::Kind::AnyRun) {
            star_p = pi++;
            star_t = ti;
        } else if (pi < tokens_.size() && token_matches(tokens_[pi], s[ti])) {
            ++pi;
            ++ti;
        } else if (star_p) {
            pi = *star_p + 1;
            ti = ++star_t;
        } else {
            return false;
        }
    }
    while (pi < tokens_.size() && tokens_[pi].kind == Token::Kind::AnyRun) ++pi;
    return pi == tokens_.size();
}

base::Result<GlobPattern> compile_window_pattern(std::string_view pattern) {
    auto decoded = url_detail::decode_utf8(pattern);
    if (!decoded) return base::err("window pattern is not valid UTF-8");
    const std::u32string& p = *decoded;
    GlobPattern glob;
    glob.text_ = std::string(pattern);
    using Kind = GlobPattern::Token::Kind;
    for (std::size_t i = 0; i < p.size(); ++i) {
        GlobPattern::Token t{};
        const char32_t c = p[i];
        if (c == U'*') {
            // A run of stars means the same as one.
            if (!glob.tokens_.empty() && glob.tokens_.back().kind == Kind::AnyRun) continue;
            t.kind = Kind::AnyRun;
        } else if (c == U'?') {
            t.kind = Kind::AnyOne;
        } else if (c == U'[') {
            const std::size_t open = i;
            std::size_t j = i + 1;
            t.kind = Kind::Set;
            if (j < p.size() && p[j] == U'!') {
                t.negated = true;
                ++j;
            }
            // The first flag lets ']' right after '[' or '[!' be a member, so "[]a]" holds ']' and
            // 'a'.
            bool first = true;
            while (j < p.size() && (first || p[j] != U']')) {
                first = false;
                char32_t lo = p[j];
                char32_t hi = lo;
                // A '-' followed by ']' is not a range: "[a-]" holds 'a' and '-'.
                if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
                    hi = p[j + 2];
                    if (hi < lo) {
                        return base::err("window pattern " + glob.text_ + ": reversed range in set at character " +
                                         std::to_string(open));
                    }
                    j += 2;
                }
                t.ranges.push_back({lo, hi});
                ++j;
            }
            // The character index in the error counts code points, not bytes.
            if (j >= p.size()) {
                return base::err("window pattern " + glob.text_ + ": unterminated set at character " +
                                 std::to_string(open));
            }
            // j points at the closing ']'; the loop's ++i steps past it.
            i = j;
        } else {
            t.kind = Kind::Literal;
            t.literal = c;
        }
        glob.tokens_.push_back(std::move(t));
    }
    return glob;
}

}  // namespace shell
