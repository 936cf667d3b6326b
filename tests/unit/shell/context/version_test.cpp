/*
 * Tests the semantic version parser. A full version must be read into its five parts and printed
 * back unchanged, and the largest 64-bit major number must be accepted. Malformed texts must be
 * refused, each with a message. Versions must rank by precedence, and build metadata must be
 * ignored for precedence but still count for equality.
 */
#include "shell/context/version.h"

#include <gtest/gtest.h>

namespace {

using shell::parse_version;

TEST(ConfigVersion, ParsesAllParts) {
    auto v = parse_version("1.0.12-rc.1+build.7");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 0u);
    EXPECT_EQ(v->patch, 12u);
    EXPECT_EQ(v->pre, "rc.1");
    EXPECT_EQ(v->build, "build.7");
    EXPECT_EQ(v->to_string(), "1.0.12-rc.1+build.7");

    // 18446744073709551615 is the largest 64-bit unsigned value. One more than it appears in the
    // reject list.
    auto max = parse_version("18446744073709551615.0.0");
    ASSERT_TRUE(max) << max.error();
    EXPECT_EQ(max->major, 18446744073709551615u);
}

TEST(ConfigVersion, RejectsMalformedText) {
    // The rejected texts cover missing or extra parts, a prefix, leading zeros in numbers and in a
    // numeric pre-release, empty identifiers, bad characters, surrounding spaces and overflow.
    for (const char* text : {"", "1", "1.0", "1.0.12.3", "v1.0.12", "01.0.0", "1.00.0", "1.0.012",
                             "1.0.x", "1.0.-1", "1..2", "1.0.12-", "1.0.12+", "1.0.12-rc..1",
                             "1.0.12-01", "1.0.12-rc_1", "1.0.12+b@d", " 1.0.12", "1.0.12 ",
                             "18446744073709551616.0.0"}) {
        auto v = parse_version(text);
        EXPECT_FALSE(v) << "accepted \"" << text << "\"";
        if (!v) {
            EXPECT_FALSE(v.error().empty()) << text;
        }
    }
}

TEST(ConfigVersion, OrdersByPrecedence) {
    // Each version ranks below the next (semver.org's own example chain, and numbers
    // compared as numbers, not text).
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
                               "1.0.9", "1.0.12", "1.2.0", "1.10.0", "2.0.0"};
    // Only neighbours are compared. The i + 1 bound stops at the pair that ends with the last
    // element.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_version(ascending[i]);
        auto b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(*b, *a);
    }
}

TEST(ConfigVersion, BuildMetadataHasNoPrecedence) {
    auto a = parse_version("1.0.12+a");
    auto b = parse_version("1.0.12+b");
    auto plain = parse_version("1.0.12");
    ASSERT_TRUE(a && b && plain);
    // compare_precedence ignores the build part, while operator!= below still tells the two apart.
    EXPECT_EQ(shell::compare_precedence(*a, *b), std::strong_ordering::equal);
    EXPECT_EQ(shell::compare_precedence(*a, *plain), std::strong_ordering::equal);
    // Equality still means the same version.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*plain, *parse_version("1.0.12"));
}

}  // namespace
