// Which addresses a page's new window may hand to the user's browser.

#include <gtest/gtest.h>

#include "shell/gtk/external_links.h"

namespace shell::gtk {
namespace {

// Each address is paired with whether a user gesture came with it and whether opens_in_browser
// should accept it. Only http and https addresses, in any letter case and with a gesture, pass; a
// bare host name or an empty string does not.
TEST(ExternalLinks, OnlyWebAddressesTheUserAskedForGoToTheBrowser) {
    struct Case {
        const char* address;
        bool user_gesture;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/a?b=1#c", true, true},
        {"http://example.org/", true, true},
        {"HTTPS://example.org/", true, true},
        {"https://example.org/", false, false},
        {"file:///etc/passwd", true, false},
        {"javascript:alert(1)", true, false},
        {"data:text/html,<p>x", true, false},
        {"blob:https://example.org/0f4e", true, false},
        {"about:blank", true, false},
        {"mailto:someone@example.org", true, false},
        {"dorvi-test:open", true, false},
        {"httpx://example.org/", true, false},
        {"", true, false},
        {"example.org", true, false},
    };
    // SCOPED_TRACE puts the address into any failure message, so a failing row is named and the
    // loop still runs the remaining rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(opens_in_browser(c.address, c.user_gesture), c.opens);
    }
}

}  // namespace
}  // namespace shell::gtk
