// The frames that may load the invocation scheme, as the engine's content rules say it:
// every address a granted pattern admits passes, and an address of another site does not.
// The engine's rule dialect is a subset of ECMAScript's: std::regex stands in for it here.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "shell/gtk/invoke_filter.h"

namespace shell::gtk {
namespace {

UrlPattern pattern(const std::string& text) {
    auto parsed = parse_url_pattern(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return std::move(parsed).value();
}

bool admitted(const std::vector<std::string>& prefixes, const std::string& address) {
    for (const auto& prefix : prefixes)
        if (std::regex_search(address, std::regex(prefix, std::regex::ECMAScript | std::regex::icase))) return true;
    return false;
}

TEST(InvokeFilter, GrantedPatternsAdmitTheirFramesAndNoOthers) {
    const auto prefixes = granted_frame_prefixes(
        {pattern("https://example.com"), pattern("https://*.example.com"), pattern("http://localhost:3000"),
         pattern("http://any-port.test:*")},
        true);
    ASSERT_TRUE(prefixes.has_value());
    struct Case {
        std::string address;
        bool admitted;
    };
    const Case cases[] = {
        {"https://example.com/", true},
        {"https://example.com/app/page.html?x=1#y", true},
        {"https://deep.sub.example.com/", true},
        {"blob:https://example.com/0b7e2f4a", true},
        {"http://localhost:3000/app.html", true},
        {"http://any-port.test/", true},
        {"http://any-port.test:8080/", true},
        {"shell://localhost/index.html", true},
        {"https://example.com.evil.test/", false},
        {"https://evilexample.com/", false},
        {"https://example.com:8443/", false},
        {"https://user@evil.test/?https://example.com/", false},
        {"http://example.com/", false},
        {"http://localhost:3001/", false},
        {"http://127.0.0.1:3000/", false},
        {"blob:http://127.0.0.1:3000/0b7e2f4a", false},
        {"about:blank", false},
        {"data:text/html,x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(admitted(*prefixes, c.address), c.admitted) << c.address;
    // Without the program's own content among the grants, its pages are no exception.
    EXPECT_FALSE(admitted(*granted_frame_prefixes({pattern("https://example.com")}, false),
                          "shell://localhost/index.html"));
}

// A pattern the rule's addresses cannot follow leaves the rule out altogether, rather than
// blocking frames the gate would admit.
TEST(InvokeFilter, AnIntricatePatternLeavesTheRuleOut) {
    for (const std::string text : {"https://:tenant.example.com", "https://(a|b).example.com", "*://example.com"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(granted_frame_prefixes({pattern("https://example.com"), pattern(text)}, true), std::nullopt);
    }
}

TEST(InvokeFilter, TheRuleBlocksTheSchemeUnlessTheFrameIsGranted) {
    EXPECT_EQ(nlohmann::json::parse(invoke_filter_rules("shell-ipc", {"^https://example\\.com/"})),
              nlohmann::json::parse(R"([{"trigger": {"url-filter": "^shell-ipc:",
                                        "unless-frame-url": ["^https://example\\.com/"]},
                                        "action": {"type": "block"}}])"));
    // No granted frame at all: the scheme is blocked everywhere.
    EXPECT_EQ(nlohmann::json::parse(invoke_filter_rules("shell-ipc", {})),
              nlohmann::json::parse(R"([{"trigger": {"url-filter": "^shell-ipc:"}, "action": {"type": "block"}}])"));
}

}  // namespace
}  // namespace shell::gtk
