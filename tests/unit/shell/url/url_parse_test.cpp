#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/url/url.h"

namespace shell {
namespace {

struct ParseCase {
    const char* input;
    const char* base;      // nullptr: no base
    const char* expected;  // nullptr: must fail
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.input << (c.base ? std::string(" against ") + c.base : std::string());
}

class ParseUrl : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUrl, GivesTheStandardSerialisation) {
    const ParseCase& c = GetParam();
    base::Result<Url> url = base::err("unset");
    if (c.base) {
        auto base = parse_url(c.base);
        ASSERT_TRUE(base.ok()) << base.error();
        url = parse_url(c.input, *base);
    } else {
        url = parse_url(c.input);
    }
    if (!c.expected) {
        EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
        if (!url.ok()) {
            EXPECT_FALSE(url.error().empty());
        }
        return;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseUrl,
    ::testing::Values(
        // scheme and host case, default port, dot segments
        ParseCase{"HTTP://EXAMPLE.COM:80/a/./b/../c", nullptr, "http://example.com/a/c"},
        ParseCase{"https://example.com:443", nullptr, "https://example.com/"},
        ParseCase{"wss://example.com:443/x", nullptr, "wss://example.com/x"},
        ParseCase{"https://example.com:08443/", nullptr, "https://example.com:8443/"},
        ParseCase{"  https://ex\tample.com/\n  ", nullptr, "https://example.com/"},
        ParseCase{"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b"},
        ParseCase{"https://example.com/a/%2e%2E/b/.%2e/c", nullptr, "https://example.com/c"},
        // percent-encode sets of path, query (special: '), fragment, userinfo
        ParseCase{"https://EXAMPLE.com/a b?c d'#e f", nullptr, "https://example.com/a%20b?c%20d%27#e%20f"},
        ParseCase{"foo://h/p?c'd", nullptr, "foo://h/p?c'd"},
        ParseCase{"https://user:pa ss@example.com/", nullptr, "https://user:pa%20ss@example.com/"},
        ParseCase{"https://example.com/\xc3\xa9", nullptr, "https://example.com/%C3%A9"},
        // hosts: IPv4 forms, IPv6 compression and embedded IPv4, IDNA, percent-decoding
        ParseCase{"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
        ParseCase{"http://0300.0250.0.1/", nullptr, "http://192.168.0.1/"},
        ParseCase{"http://3232235777/", nullptr, "http://192.168.1.1/"},
        ParseCase{"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
        ParseCase{"http://[2001:DB8:0:0:1:0:0:1]/", nullptr, "http://[2001:db8::1:0:0:1]/"},
        ParseCase{"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
        ParseCase{"https://caf\xc3\xa9.example/", nullptr, "https://xn--caf-dma.example/"},
        ParseCase{"https://\xef\xbc\xa5" "xample\xe3\x80\x82" "com/", nullptr, "https://example.com/"},
        ParseCase{"https://ex%41mple.com/", nullptr, "https://example.com/"},
        ParseCase{"foo://Host/a b", nullptr, "foo://Host/a%20b"},
        // non-special and opaque paths, file URLs
        ParseCase{"mailto:User@Example.com", nullptr, "mailto:User@Example.com"},
        ParseCase{"foo://host", nullptr, "foo://host"},
        ParseCase{"file:///C:/x/../../y", nullptr, "file:///C:/y"},
        ParseCase{"file://localhost/etc/hosts", nullptr, "file:///etc/hosts"},
        // relative references
        ParseCase{"../c", "https://example.com/a/b?q#f", "https://example.com/c"},
        ParseCase{"?x", "https://example.com/a/b?q#f", "https://example.com/a/b?x"},
        ParseCase{"#g", "https://example.com/a/b?q#f", "https://example.com/a/b?q#g"},
        ParseCase{"//other.org/p", "https://example.com/a/b", "https://other.org/p"},
        ParseCase{"/abs", "https://example.com/a/b", "https://example.com/abs"},
        ParseCase{"https:rel", "https://example.com/a/b", "https://example.com/a/rel"},
        ParseCase{"#frag", "mailto:x", "mailto:x#frag"},
        // failures
        ParseCase{"", nullptr, nullptr},
        ParseCase{"example.com", nullptr, nullptr},
        ParseCase{"rel", "mailto:x", nullptr},
        ParseCase{"http://", nullptr, nullptr},
        ParseCase{"https://exa mple.com/", nullptr, nullptr},
        ParseCase{"https://exa<mple.com/", nullptr, nullptr},
        ParseCase{"http://ex%zzample.com/", nullptr, nullptr},
        ParseCase{"http://a%00b/", nullptr, nullptr},
        ParseCase{"http://[::1/", nullptr, nullptr},
        ParseCase{"http://[::1::2]/", nullptr, nullptr},
        ParseCase{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
        ParseCase{"http://1.2.3.256/", nullptr, nullptr},
        ParseCase{"http://1.2.3.4.5/", nullptr, nullptr},
        ParseCase{"http://foo.09/", nullptr, nullptr},
        ParseCase{"http://example.com:65536/", nullptr, nullptr},
        ParseCase{"http://example.com:8a/", nullptr, nullptr},
        ParseCase{"https://user@/", nullptr, nullptr},
        ParseCase{"https://ex\xff.com/", nullptr, nullptr},
        ParseCase{"https://\xc3\x28/", nullptr, nullptr}));

TEST(Url, ComponentsHaveNoDelimiters) {
    auto url = parse_url("https://u:p@Example.com:8443/a/b?x=1#top");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->protocol(), "https");
    EXPECT_EQ(url->username(), "u");
    EXPECT_EQ(url->password(), "p");
    EXPECT_EQ(url->hostname(), "example.com");
    EXPECT_EQ(url->port(), "8443");
    EXPECT_EQ(url->port_number(), std::optional<std::uint16_t>(8443));
    EXPECT_EQ(url->host(), "example.com:8443");
    EXPECT_EQ(url->pathname(), "/a/b");
    EXPECT_EQ(url->search(), "x=1");
    EXPECT_EQ(url->hash(), "top");
    EXPECT_TRUE(url->has_query());
    EXPECT_TRUE(url->is_special());
}

TEST(Url, EmptyAndAbsentQueryAndFragmentDiffer) {
    auto empty = parse_url("https://example.com/?#");
    auto absent = parse_url("https://example.com/");
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(absent.ok());
    EXPECT_EQ(empty->search(), "");
    EXPECT_TRUE(empty->has_query());
    EXPECT_TRUE(empty->has_fragment());
    EXPECT_FALSE(absent->has_query());
    EXPECT_FALSE(absent->has_fragment());
    EXPECT_EQ(empty->href(), "https://example.com/?#");
}

TEST(Url, Origins) {
    const struct {
        const char* input;
        const char* origin;
    } cases[] = {
        {"https://example.com:8443/x", "https://example.com:8443"},
        {"http://Example.com:80/", "http://example.com"},
        {"blob:https://example.com/0b1c", "https://example.com"},
        {"blob:data:text/plain,x", "null"},
        {"file:///etc/hosts", "null"},
        {"data:text/plain,x", "null"},
        {"foo://host/x", "null"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url.ok()) << c.input;
        EXPECT_EQ(url->origin(), c.origin) << c.input;
    }
}

TEST(Url, OpaquePathAndNoHost) {
    auto url = parse_url("mailto:User@Example.com");
    ASSERT_TRUE(url.ok());
    EXPECT_TRUE(url->has_opaque_path());
    EXPECT_FALSE(url->has_host());
    EXPECT_EQ(url->hostname(), "");
    EXPECT_EQ(url->pathname(), "User@Example.com");
}

}  // namespace
}  // namespace shell
