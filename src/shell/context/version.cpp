/*
 * Parses and orders semantic versions. parse_version cuts the build metadata at the first '+',
 * then the pre-release at the first '-' of what is left, requires exactly three dot-separated
 * numbers, and checks both identifier lists with check_identifiers. Ordering goes through
 * compare_precedence, which compares the three numbers and then the pre-releases identifier by
 * identifier. operator<=> adds a byte comparison of the build metadata as the last tie-breaker.
 * to_string writes the parts back in the same layout.
 */
#include "shell/context/version.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace shell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// '0' passes but '007' fails the leading-zero check. from_chars reports a value above 2^64-1, such
// as 18446744073709551616, as out of range.
base::Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
    if (text.empty()) return base::err("empty " + std::string(what) + " version number");
    if (!all_digits(text))
        return base::err("invalid character in " + std::string(what) + " version number: \"" + std::string(text) +
                         "\"");
    if (text.size() > 1 && text[0] == '0')
        return base::err("leading zero in " + std::string(what) + " version number: \"" + std::string(text) + "\"");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return base::err(std::string(what) + " version number does not fit in 64 bits: \"" + std::string(text) + "\"");
    return value;
}

// Always returns at least one piece, and empty pieces are kept: '1..2' gives '1', '', '2', and ''
// gives one empty piece. This is how empty identifiers and wrong part counts are caught.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

base::Result<void> check_identifiers(std::string_view s, std::string_view what, bool numeric_rule) {
    for (std::string_view id : split_dots(s)) {
        if (id.empty()) return base::err("empty identifier in " + std::string(what) + ": \"" + std::string(s) + "\"");
        if (!std::all_of(id.begin(), id.end(), is_identifier_char))
            return base::err("invalid character in " + std::string(what) + ": \"" + std::string(s) + "\"");
        // Only pre-release identifiers follow this rule: '01' fails there but passes in build
        // metadata. '0a' passes either way because it is not all digits.
        if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id))
            return base::err("leading zero in numeric " + std::string(what) + " identifier: \"" + std::string(id) +
                             "\"");
    }
    return {};
}

// Numeric identifiers compare numerically (by length first: they have no leading zeros),
// and below alphanumeric ones; alphanumeric ones compare by bytes.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Example: '9' and '10' differ in length, so 9 ranks first without parsing either one.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (an) return std::strong_ordering::less;
    if (bn) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return a.empty() <=> b.empty();  // a release ranks above its pre-releases
    auto pa = split_dots(a), pb = split_dots(b);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        if (auto c = compare_identifier(pa[i], pb[i]); c != 0) return c;
    }
    // When every shared identifier is equal, the longer list ranks higher, so 'alpha' < 'alpha.1'.
    return pa.size() <=> pb.size();
}

}  // namespace

std::string Version::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    return compare_pre(a.pre, b.pre);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = compare_precedence(a, b); c != 0) return c;
    // An empty build sorts first, so 1.0.0 < 1.0.0+a < 1.0.0+b, while compare_precedence calls all
    // three equal.
    return a.build.compare(b.build) <=> 0;
}

base::Result<Version> parse_version(std::string_view text) {
    if (text.empty()) return base::err("empty version text");
    std::string_view core = text, pre, build;
    // '+' is found first, so a '-' inside the build stays there: '1.0.0+build-5' has no
    // pre-release. A later '-' inside the pre-release stays as well: '1.0.0-rc-1' has the
    // pre-release 'rc-1'.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        if (build.empty()) return base::err("empty build metadata in \"" + std::string(text) + "\"");
    }
    if (auto minus = core.find('-'); minus != std::string_view::npos) {
        pre = core.substr(minus + 1);
        core = core.substr(0, minus);
        if (pre.empty()) return base::err("empty pre-release in \"" + std::string(text) + "\"");
    }
    auto numbers = split_dots(core);
    if (numbers.size() != 3)
        return base::err("expected MAJOR.MINOR.PATCH in \"" + std::string(text) + "\"");
    Version v;
    static constexpr std::string_view names[] = {"major", "minor", "patch"};
    // fields and names line up by index, so an error names the part it is about.
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = parse_number(numbers[i], names[i]);
        if (!n) return base::err(std::move(n).error());
        *fields[i] = *n;
    }
    if (!pre.empty()) {
        if (auto r = check_identifiers(pre, "pre-release", true); !r) return base::err(std::move(r).error());
        v.pre = std::string(pre);
    }
    if (!build.empty()) {
        if (auto r = check_identifiers(build, "build metadata", false); !r) return base::err(std::move(r).error());
        v.build = std::string(build);
    }
    return v;
}

}  // namespace shell
