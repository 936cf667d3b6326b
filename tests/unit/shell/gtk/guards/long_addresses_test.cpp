// How long an address a navigation may go to, by who asks for it.

#include <gtest/gtest.h>

#include "shell/gtk/guards/long_addresses.h"

#include <string>

namespace shell::gtk {
namespace {

// shown is a 60 KiB address of the window's document. A referrer counts as the same origin only
// when scheme, host and port match: letter case is ignored and 443 equals an omitted https port. A
// subdomain, an opaque data origin, a non-address or a missing referrer is foreign.
TEST(LongAddresses, ADocumentOfAnotherOriginThanTheWindowsMayAskForShorterAddresses) {
    const std::string shown = "https://site.example/app?x=" + std::string(60 * 1024, 'x');
    struct Case {
        const char* name;
        std::string referrer;
        bool foreign;
    };
    const Case cases[] = {
        {"the window's document", shown, false},
        {"another document of its origin", "https://site.example/", false},
        {"its origin, written otherwise", "HTTPS://Site.Example:443/a", false},
        {"another host", "https://other.example/", true},
        {"another port", "https://site.example:8443/", true},
        {"another scheme", "http://site.example/", true},
        {"a subdomain", "https://a.site.example/", true},
        {"no Referer", "", true},
        {"an opaque origin", "data:text/html,<p>", true},
        {"not an address", "site.example", true},
        {"a long address of another origin", "https://other.example/?" + std::string(60 * 1024, 'x'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(asked_by_another_origin(c.referrer, shown), c.foreign);
        // navigation_bound follows the same comparison: kMaxForeignNavigationAddress for a foreign
        // referrer, kMaxNavigationAddress otherwise. The long foreign case shows a referrer's own
        // length does not decide it.
        EXPECT_EQ(navigation_bound(c.referrer, shown), c.foreign ? kMaxForeignNavigationAddress : kMaxNavigationAddress);
    }
    // A window showing no document of an origin: every document is another origin's.
    EXPECT_TRUE(asked_by_another_origin("https://site.example/", ""));
    EXPECT_TRUE(asked_by_another_origin("https://site.example/", "about:blank"));
}

}  // namespace
}  // namespace shell::gtk
