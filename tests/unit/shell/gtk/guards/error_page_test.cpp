// The error page a failed load shows: which failures get it, and that nothing of the
// failed address or the engine's text reaches the markup unescaped.

#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/guards/error_page.h"

namespace shell::gtk {
namespace {

// Counts overlapping occurrences too, since each search resumes one character past the previous
// match. The tests use it to count how many tags of a kind the page holds.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Pairs GError domains and codes with whether load_failure_shows_page should offer the error page.
// Connection, resolver, TLS and restricted-port failures get it. Cancellations, loads turned into
// downloads or handled by a plugin, and addresses meant for other programs leave the current page
// alone.
TEST(ErrorPage, OnlyRealFailuresGetThePage) {
    struct Case {
        GQuark domain;
        int code;
        bool shows;
    };
    const Case cases[] = {
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true},
        {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, true},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, true},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, true},
        // The page or a newer navigation stopped it.
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false},
        // Became a download.
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, false},
        {WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, false},
        // mailto: and other addresses for other programs: the linking page stays.
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, false},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(g_quark_to_string(c.domain)) + " " + std::to_string(c.code));
        // The GError is built on the stack with a placeholder message, so only domain and code can
        // decide the answer. The const_cast is needed because GError's message field is a
        // non-const gchar pointer.
        GError error{c.domain, c.code, const_cast<gchar*>("x")};
        EXPECT_EQ(load_failure_shows_page(error), c.shows);
    }
}

// One load_error_page call is checked for the title and heading text, the reason after its label,
// the failed address in a data-address attribute, and a retry button.
TEST(ErrorPage, SaysWhatFailedAndWhyWithARetryOfThatAddress) {
    const std::string page =
        load_error_page("https://dorvimesh.space/", "Could not connect to dorvimesh.space: Connection refused");
    EXPECT_NE(page.find("<title>Не удалось открыть сайт</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>Не удалось открыть сайт</h1>"), std::string::npos);
    EXPECT_NE(page.find(">Причина: Could not connect to dorvimesh.space: Connection refused</p>"), std::string::npos);
    // The address appears here unchanged because it contains no character that needs escaping.
    EXPECT_NE(page.find("data-address=\"https://dorvimesh.space/\""), std::string::npos);
    EXPECT_NE(page.find(">Повторить</button>"), std::string::npos);
}

// The address tries to close the attribute and open a script, and the reason carries an img with
// an event handler and a stray 0xff byte, so every escaping path is hit.
TEST(ErrorPage, MarkupFromTheAddressOrTheReasonStaysText) {
    const std::string page = load_error_page("https://x.test/?a=1&b='\"><script>alert(1)</script>",
                                             "<img src=x onerror=alert(2)> & \xff bad");
    // Only the page's own script element.
    EXPECT_EQ(count(page, "<script"), 1u);
    EXPECT_EQ(count(page, "<img"), 0u);
    // Expected escapes inside the attribute: & becomes &amp;, ' becomes &#39;, " becomes &quot;, <
    // becomes &lt; and > becomes &gt;. The whole address stays one quoted value.
    EXPECT_NE(page.find("data-address=\"https://x.test/?a=1&amp;b=&#39;&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""),
              std::string::npos);
    // The invalid byte 0xff comes out as the UTF-8 bytes of the replacement character U+FFFD, so
    // the page text stays valid UTF-8.
    EXPECT_NE(page.find("Причина: &lt;img src=x onerror=alert(2)&gt; &amp; \xef\xbf\xbd bad</p>"), std::string::npos);
}

// Only http and https addresses, in any letter case, get a retry button. Every address, the empty
// one included, still gets the heading.
TEST(ErrorPage, OnlyWebAddressesGetTheRetryButton) {
    const std::pair<const char*, bool> cases[] = {
        {"https://dorvimesh.space/", true}, {"http://localhost:3000/", true}, {"HTTPS://dorvimesh.space/", true},
        {"javascript:alert(1)", false},     {"data:text/html,<p>x</p>", false}, {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [address, retry] : cases) {
        SCOPED_TRACE(address);
        const std::string page = load_error_page(address, "refused");
        EXPECT_EQ(page.find("id=\"retry\"") != std::string::npos, retry);
        // The page's single script element goes with the retry button. A page without the button
        // carries no script at all.
        EXPECT_EQ(count(page, "<script"), retry ? 1u : 0u);
        EXPECT_NE(page.find("<h1>Не удалось открыть сайт</h1>"), std::string::npos);
    }
}

}  // namespace
}  // namespace shell::gtk
