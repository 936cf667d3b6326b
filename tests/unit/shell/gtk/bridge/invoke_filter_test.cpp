// The frames that may load the invocation scheme, as the engine's content rules say it:
// every address a granted pattern admits passes, and an address of another site does not.
// The engine's rule dialect is a subset of ECMAScript's: std::regex stands in for it here.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "shell/gtk/bridge/invoke_filter.h"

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

// What the engine does with the rule list for one load: a rule whose url-filter matches the
// load's address blocks it, unless the frame's address matches one of its unless-frame-url.
bool blocked(const std::string& rules, const std::string& load, const std::string& frame) {
    for (const auto& rule : nlohmann::json::parse(rules)) {
        const auto& trigger = rule.at("trigger");
        if (!std::regex_search(load, std::regex(trigger.at("url-filter").get<std::string>()))) continue;
        bool spared = false;
        for (const auto& prefix : trigger.value("unless-frame-url", nlohmann::json::array()))
            spared = spared || std::regex_search(frame, std::regex(prefix.get<std::string>()));
        if (!spared && rule.at("action").at("type") == "block") return true;
    }
    return false;
}

TEST(InvokeFilter, TheRuleBlocksTheSchemeUnlessTheFrameIsGranted) {
    const auto prefixes = granted_frame_prefixes({pattern("https://example.com")}, false);
    ASSERT_TRUE(prefixes.has_value());
    const std::string granted = invoke_filter_rules("shell-ipc", *prefixes);
    const std::string none = invoke_filter_rules("shell-ipc", {});
    struct Case {
        const std::string* rules;
        std::string load, frame;
        bool blocked;
    };
    const Case cases[] = {
        {&granted, "shell-ipc://localhost/plugin%3Aapp%7Cversion", "https://example.com/app", false},
        {&granted, "shell-ipc://localhost/__shell__/open", "https://evil.test/", true},
        {&granted, "shell-ipc://localhost/x", "about:blank", true},
        // Other loads of any frame are not the rule's business.
        {&granted, "https://evil.test/x.js", "https://evil.test/", false},
        {&granted, "https://example.com/shell-ipc:", "https://evil.test/", false},
        // No granted frame at all: the scheme is blocked everywhere.
        {&none, "shell-ipc://localhost/x", "https://example.com/", true},
        {&none, "https://example.com/", "https://example.com/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(blocked(*c.rules, c.load, c.frame), c.blocked) << c.load << " from " << c.frame;
}

}  // namespace
}  // namespace shell::gtk
