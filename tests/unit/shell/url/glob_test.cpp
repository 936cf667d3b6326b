#include <gtest/gtest.h>

#include <string>

#include "shell/url/glob.h"

namespace shell {
namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

void PrintTo(const GlobCase& c, std::ostream* os) { *os << c.pattern << " vs " << c.text; }

class WindowPattern : public ::testing::TestWithParam<GlobCase> {};

TEST_P(WindowPattern, Matches) {
    const GlobCase& c = GetParam();
    auto glob = compile_window_pattern(c.pattern);
    ASSERT_TRUE(glob.ok()) << glob.error();
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowPattern,
    ::testing::Values(
        // a label without wildcards admits exactly itself
        GlobCase{"main", "main", true}, GlobCase{"main", "Main", false}, GlobCase{"main", "main2", false},
        GlobCase{"main", "mai", false}, GlobCase{"main", "", false},
        GlobCase{"", "", true}, GlobCase{"", "main", false},
        // '*' and '?'
        GlobCase{"*", "", true}, GlobCase{"*", "any/label:here", true},
        GlobCase{"win-*", "win-1", true}, GlobCase{"win-*", "win-", true}, GlobCase{"win-*", "win", false},
        GlobCase{"a*b*c", "aXbYc", true}, GlobCase{"a*b*c", "abcbc", true}, GlobCase{"a*b*c", "acb", false},
        GlobCase{"**x", "abx", true},
        GlobCase{"?", "\xc3\xa9", true}, GlobCase{"?", "ab", false}, GlobCase{"?", "", false},
        // sets
        GlobCase{"[abc]x", "bx", true}, GlobCase{"[abc]x", "dx", false},
        GlobCase{"[!abc]x", "bx", false}, GlobCase{"[!abc]x", "dx", true},
        GlobCase{"[a-c]", "b", true}, GlobCase{"[a-c]", "d", false}, GlobCase{"[a-]", "-", true},
        GlobCase{"[]]", "]", true}, GlobCase{"[!]]", "]", false},
        GlobCase{"[*]", "*", true}, GlobCase{"[*]", "a", false}, GlobCase{"[?]", "?", true},
        GlobCase{"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},
        // no escapes: a backslash is an ordinary character
        GlobCase{"a\\*", "a\\bc", true}, GlobCase{"a\\*", "a*", false},
        // text that is not UTF-8 never matches
        GlobCase{"*", "\xff", false}));

TEST(WindowPattern, Errors) {
    for (const char* bad : {"[abc", "[", "[!", "[]", "main[", "[z-a]", "\xff"}) {
        auto glob = compile_window_pattern(bad);
        EXPECT_FALSE(glob.ok()) << bad;
        if (!glob.ok()) {
            EXPECT_FALSE(glob.error().empty());
        }
    }
}

TEST(WindowPattern, KeepsItsText) {
    auto glob = compile_window_pattern("main");
    ASSERT_TRUE(glob.ok());
    EXPECT_EQ(glob->text(), "main");
}

TEST(WindowPattern, LongTextDoesNotBacktrackExponentially) {
    auto glob = compile_window_pattern("*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(glob.ok());
    EXPECT_FALSE(glob->matches(std::string(5000, 'a')));
}

}  // namespace
}  // namespace shell
