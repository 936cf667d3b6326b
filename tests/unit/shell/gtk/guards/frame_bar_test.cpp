// Frames of other origins once a guard against them is not in place: refused by the origin
// of their document's address; the site's own frames, and what they make, still load.

#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/guards/frame_bar.h"

namespace shell::gtk {
namespace {

TEST(FrameBar, OnceClosedAFramesDocumentLoadsOnlyFromAnAdmittedOrigin) {
    FrameBar bar([](const std::string& origin) {
        return origin == "https://site.example" || origin == kContentOrigin;
    });
    struct Case {
        const char* address;
        bool refused;
    };
    const Case cases[] = {
        {"https://site.example/page.html?q#f", false},
        {"shell://localhost/index.html", false},
        {"blob:https://site.example/0b6c7a5e", false},
        // Its maker's origin, which got in.
        {"about:blank", false},
        {"about:srcdoc", false},
        {"https://other.example/frame.html", true},
        {"http://site.example/", true},
        {"https://site.example:8443/", true},
        {"https://site.example.other.example/", true},
        {"https://site.example@other.example/", true},
        {"blob:https://other.example/0b6c7a5e", true},
        {"data:text/html,<script>confirm(1)</script>", true},
        {"javascript:confirm(1)", true},
        {"not an address", true},
        {"", true},
    };
    for (const Case& c : cases) EXPECT_FALSE(bar.refuses(c.address)) << c.address << " before the bar closed";
    bar.close("a test closed it");
    EXPECT_TRUE(bar.closed());
    for (const Case& c : cases) EXPECT_EQ(bar.refuses(c.address), c.refused) << c.address;
}

TEST(FrameBar, WithoutAGateEveryOtherFrameIsRefused) {
    FrameBar bar(nullptr);
    bar.close("a test closed it");
    EXPECT_TRUE(bar.refuses("https://site.example/"));
    EXPECT_FALSE(bar.refuses("about:blank"));
}

}  // namespace
}  // namespace shell::gtk
