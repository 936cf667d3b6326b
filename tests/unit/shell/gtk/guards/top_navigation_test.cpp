// Which navigations may take the top document to an origin no grant admits.

#include <gtest/gtest.h>

#include "shell/gtk/guards/top_navigation.h"

#include <string>
#include <vector>

namespace shell::gtk {
namespace {

TopNavigations site_window() {
    return TopNavigations([](const std::string& origin) {
        return origin == "https://site.example" || origin == kContentOrigin;
    });
}

constexpr const char* kAway = "https://other.example/sign-in";

TEST(TopNavigations, OnlyTheSiteOrTheProgramTakesTheTopDocumentOffTheSite) {
    using Kind = TopNavigations::Kind;
    struct Case {
        const char* name;
        const char* address;
        const char* referrer;
        Kind kind;
        bool refused;
    };
    const Case cases[] = {
        {"a frame of another origin", kAway, "https://other.example/frame", Kind::New, true},
        {"a document that hid its referrer", kAway, "", Kind::New, true},
        {"an opaque document", "about:blank", "", Kind::New, true},
        {"another origin's blob", "blob:https://other.example/5e1f", "https://other.example/", Kind::New, true},
        {"a site document", kAway, "https://site.example/app", Kind::New, false},
        {"the program's own content", kAway, "shell://localhost/error", Kind::New, false},
        {"a site address, whoever asks", "https://site.example/page", "https://other.example/", Kind::New, false},
        {"back, forward or reload", kAway, "", Kind::History, false},
        {"the program's own load, redirected", kAway, "", Kind::Own, false},
        {"a site address with no path", "https://site.example?next=1", "", Kind::New, false},
        {"a host that starts like the site's", "https://site.example.other.example/", "", Kind::New, true},
        {"a site referrer written with a query", kAway, "https://site.example?from=1", Kind::New, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = site_window();
        window.asked(c.address, c.referrer, c.kind, true);
        // At the response the request still carries the referrer; a failed load shows none.
        EXPECT_EQ(window.refused(c.address, c.referrer).has_value(), c.refused);
        EXPECT_EQ(window.refused(c.address, "").has_value(), c.refused);
    }
}

TEST(TopNavigations, TheLatestJudgementOfAnAddressHolds) {
    auto window = site_window();
    window.asked(kAway, "https://other.example/", TopNavigations::Kind::New, true);
    ASSERT_TRUE(window.refused(kAway, ""));
    EXPECT_TRUE(window.refused(kAway, "")->user_gesture);
    window.asked(kAway, "https://site.example/", TopNavigations::Kind::New, false);
    EXPECT_FALSE(window.refused(kAway, ""));
    window.asked(kAway, "", TopNavigations::Kind::New, false);
    ASSERT_TRUE(window.refused(kAway, ""));
    EXPECT_FALSE(window.refused(kAway, "")->user_gesture);
}

TEST(TopNavigations, TheProgramsOwnLoadIsAllowedOnce) {
    auto window = site_window();
    window.own_load(kAway);
    window.asked(kAway, "", TopNavigations::Kind::New, false);
    EXPECT_FALSE(window.refused(kAway, ""));
    window.asked(kAway, "", TopNavigations::Kind::New, false);
    EXPECT_TRUE(window.refused(kAway, ""));
    // Asked for as the engine writes the address.
    window.own_load("http://other.example:3002/app.html?q=<b>&r='s'");
    const char* requested = "http://other.example:3002/app.html?q=%3Cb%3E&r=%27s%27";
    window.asked(requested, "", TopNavigations::Kind::New, false);
    EXPECT_FALSE(window.refused(requested, ""));
}

// Pushed out of the record by many other navigations, an address is judged by what its
// request shows, and a failed load of it shows no error page.
TEST(TopNavigations, AnAddressNoLongerRecordedIsJudgedByItsRequest) {
    auto window = site_window();
    window.asked(kAway, "https://site.example/", TopNavigations::Kind::New, false);
    for (int i = 0; i < 1000; ++i)
        window.asked("https://other.example/" + std::to_string(i), "https://other.example/", TopNavigations::Kind::New,
                     false);
    EXPECT_FALSE(window.refused(kAway, "https://site.example/"));
    EXPECT_TRUE(window.refused(kAway, "https://other.example/"));
    EXPECT_TRUE(window.refused(kAway, ""));
}

// Only the head of an address is read for its origin; the record keeps a digest.
TEST(TopNavigations, AnAddressOfManyMiBIsJudgedAsAnyOther) {
    const std::string huge = "https://other.example/x?" + std::string(8u << 20, 'a');
    const std::string huge_site = "https://site.example/x?" + std::string(8u << 20, 'a');
    auto window = site_window();
    window.asked(huge, "https://other.example/", TopNavigations::Kind::New, true);
    window.asked(huge_site, "https://other.example/", TopNavigations::Kind::New, true);
    EXPECT_TRUE(window.refused(huge, ""));
    EXPECT_FALSE(window.refused(huge_site, ""));
    EXPECT_FALSE(window.refused(huge.substr(0, huge.size() - 1), "https://site.example/"));
}

TEST(TopNavigations, WithoutAGateNothingIsRefused) {
    TopNavigations window{OriginGate()};
    window.asked(kAway, "", TopNavigations::Kind::New, true);
    EXPECT_FALSE(window.refused(kAway, ""));
}

}  // namespace
}  // namespace shell::gtk
