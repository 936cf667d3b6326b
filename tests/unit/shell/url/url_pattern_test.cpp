// The grant form of URL patterns: origin patterns that open every path, query
// and fragment. The standard's own behaviour is covered by the conformance data.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/url/url_pattern.h"

namespace shell {
namespace {

// One table row: the pattern text, the URL it is tested against, and whether the pattern's test is
// expected to admit that URL.
struct GrantCase {
    const char* pattern;
    const char* url;
    bool admitted;
};

// gtest finds this overload by argument-dependent lookup and uses it to print a failing parameter
// as "pattern vs url" rather than as raw struct bytes.
void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.pattern << " vs " << c.url; }

class GrantPattern : public ::testing::TestWithParam<GrantCase> {};

// Both parses are ASSERTed, so a row with bad input stops there and test() is never called on a
// failed result.
TEST_P(GrantPattern, Matches) {
    const GrantCase& c = GetParam();
    auto pattern = parse_url_pattern(c.pattern);
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    auto url = parse_url(c.url);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(pattern->test(*url), c.admitted) << c.pattern << " vs " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GrantPattern,
    ::testing::Values(
        GrantCase{"https://example.com", "https://example.com/", true},
        GrantCase{"https://example.com", "https://example.com/any/path?q=1#frag", true},
        GrantCase{"https://example.com", "https://EXAMPLE.com:443/x", true},
        GrantCase{"https://example.com", "http://example.com/", false},
        GrantCase{"https://example.com", "https://example.com:8443/", false},
        GrantCase{"https://example.com", "https://sub.example.com/", false},
        GrantCase{"https://example.com", "https://example.com.evil.org/", false},
        GrantCase{"https://example.com", "https://evil.org/?https://example.com", false},
        GrantCase{"https://example.com", "https://evil.org/#https://example.com", false},
        GrantCase{"https://*.example.com", "https://a.example.com/x", true},
        GrantCase{"https://*.example.com", "https://a.b.example.com/", true},
        GrantCase{"https://*.example.com", "https://example.com/", false},
        GrantCase{"https://*.example.com", "https://aexample.com/", false},
        GrantCase{"https://*.example.com", "http://a.example.com/", false},
        GrantCase{"http://localhost:3000", "http://localhost:3000/app?x#y", true},
        GrantCase{"http://localhost:3000", "http://localhost:3001/", false},
        GrantCase{"http://localhost:3000", "http://localhost/", false},
        GrantCase{"http://localhost:3000", "https://localhost:3000/", false},
        // a "/" path, an empty query or fragment open up as well
        GrantCase{"https://example.com/", "https://example.com/deep/path", true},
        GrantCase{"https://example.com/?#", "https://example.com/p?q#f", true},
        // a real path, query or fragment stays as written
        GrantCase{"https://example.com/app/*", "https://example.com/app/x?y", true},
        GrantCase{"https://example.com/app/*", "https://example.com/other", false},
        GrantCase{"https://example.com/*?mode=1", "https://example.com/p?mode=2", false}));

// A bare origin leaves port empty, so only the default port passes, as the ":8443" row shows.
// Path, search, hash, username and password all become "*". Nothing in it is a custom regexp, so
// has_regexp_groups is false.
TEST(GrantPattern, ComponentDefaults) {
    auto pattern = parse_url_pattern("https://example.com");
    ASSERT_TRUE(pattern.ok());
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->hostname(), "example.com");
    EXPECT_EQ(pattern->port(), "");
    EXPECT_EQ(pattern->pathname(), "*");
    EXPECT_EQ(pattern->search(), "*");
    EXPECT_EQ(pattern->hash(), "*");
    EXPECT_EQ(pattern->username(), "*");
    EXPECT_EQ(pattern->password(), "*");
    EXPECT_FALSE(pattern->has_regexp_groups());
}

// Every input here must fail with a non-empty message. The error check is guarded so that a
// wrongly accepted input reports only the first expectation instead of reading an error from a
// successful result.
TEST(GrantPattern, Errors) {
    for (const char* bad : {"", "/relative", "example.com", "https://exa mple.com", "https://example.com/(",
                            "https://example.com/:id/:id", "https://[::1", "https://example.com:99999",
                            "https://example.com/(\\m)", "https://\xff"}) {
        auto pattern = parse_url_pattern(bad);
        EXPECT_FALSE(pattern.ok()) << bad;
        if (!pattern.ok()) {
            EXPECT_FALSE(pattern.error().empty());
        }
    }
}

TEST(GrantPattern, IgnoreCaseReachesPath) {
    auto sensitive = parse_url_pattern("https://example.com/Admin/*");
    auto insensitive = parse_url_pattern("https://example.com/Admin/*", {.ignore_case = true});
    ASSERT_TRUE(sensitive.ok());
    ASSERT_TRUE(insensitive.ok());
    auto url = parse_url("https://example.com/admin/x");
    ASSERT_TRUE(url.ok());
    EXPECT_FALSE(sensitive->test(*url));
    EXPECT_TRUE(insensitive->test(*url));
}

// ":sub" in the hostname captures "shop", and ":id(\\d+)" in the path captures "42". The explicit
// "\\d+" makes has_regexp_groups true and makes "/items/abc" fail.
TEST(UrlPattern, ExecGivesGroupsOfAUrl) {
    auto pattern = UrlPattern::create("https://:sub.example.com/items/:id(\\d+)", std::nullopt);
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    auto url = parse_url("https://shop.example.com/items/42");
    ASSERT_TRUE(url.ok());
    auto result = pattern->exec(*url);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->hostname.groups.size(), 1u);
    EXPECT_EQ(result->hostname.groups[0].first, "sub");
    EXPECT_EQ(result->hostname.groups[0].second, "shop");
    ASSERT_EQ(result->pathname.groups.size(), 1u);
    EXPECT_EQ(result->pathname.groups[0].second, "42");
    EXPECT_TRUE(pattern->has_regexp_groups());
    auto other = parse_url("https://shop.example.com/items/abc");
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(pattern->test(*other));
}

// Each of the four threads captures its own copy of the pattern by value and tests one matching
// and one non-matching URL 200 times. Each thread writes only its own slot in failures, so the
// counts need no lock.
TEST(UrlPattern, CopiesShareOneCompiledFormAcrossThreads) {
    auto pattern = parse_url_pattern("https://*.example.com");
    ASSERT_TRUE(pattern.ok());
    auto yes = parse_url("https://a.example.com/x");
    auto no = parse_url("https://example.org/");
    ASSERT_TRUE(yes.ok() && no.ok());
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t, copy = *pattern] {
            for (int i = 0; i < 200; ++i) {
                if (!copy.test(*yes) || copy.test(*no)) ++failures[t];
            }
        });
    }
    // All threads are joined before failures is read, so every count is final.
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace shell
