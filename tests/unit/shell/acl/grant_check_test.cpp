// The checker over the program's real grant table: who may call what, from where.

#include "config/permissions/permissions.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dorvi {
namespace {

// Values position returns. Zero means refused, and 1 to 4 name which grant came back, in the order
// the table stores them: local, site, site subdomains, development server.
constexpr int kRefused = 0;
constexpr int kLocal = 1, kSite = 2, kSubdomain = 3, kDev = 4;

class GrantCheckTest : public ::testing::Test {
protected:
    // Builds the program's real table for the site host and an optional development host. Passing
    // nullopt gives a release table without the development grant.
    static shell::PermissionAuthority make_authority(std::optional<std::string_view> dev_host = "localhost") {
        shell::ResolvedGrants grants;
        grants.allowed = build_allowed_commands(GrantHosts{"dorvimesh.space", dev_host});
        return shell::build_permission_authority(build_manifest_map(), std::move(grants));
    }

    // Position (1 to 4) of the one grant handed back, or kRefused; more than one is a fault.
    int position(std::string_view key, const shell::CallerOrigin& origin,
                 std::string_view window = "main", std::string_view webview = "main") const {
        const auto result = authority.check(key, window, webview, origin);
        // On a refusal, also checks that the error text is the standard message for this key.
        if (!result) {
            EXPECT_EQ(result.error(), shell::command_not_allowed_message(key));
            return kRefused;
        }
        // A size other than one is recorded as a failure, but the first grant is still classified
        // so the case keeps a readable result.
        EXPECT_EQ(result->size(), 1u) << key;
        const shell::CommandGrant& g = result->front();
        if (std::holds_alternative<shell::LocalOrigin>(g.origin)) return kLocal;
        const std::string& text = std::get<shell::RemoteOrigin>(g.origin).pattern_text;
        if (text == "https://dorvimesh.space") return kSite;
        if (text == "https://*.dorvimesh.space") return kSubdomain;
        if (text == "http://localhost:3000") return kDev;
        // An unknown pattern fails the test and returns -1, which equals no expected position.
        ADD_FAILURE() << "unexpected grant " << text;
        return -1;
    }

    static shell::CallerOrigin page(std::string_view address) {
        return shell::parse_url(address).value();
    }

    // Each test object builds one authority from the development table.
    const shell::PermissionAuthority authority = make_authority();
};

// Host case does not matter, the default port 443 counts as no port, and path, query and fragment
// are ignored. Subdomains at any depth match the wildcard grant.
TEST_F(GrantCheckTest, WindowCloseByPageAddress) {
    struct Case {
        std::string_view address;
        int expected;
    };
    const Case cases[] = {
        {"https://dorvimesh.space/", kSite},
        {"https://dorvimesh.space", kSite},
        {"https://dorvimesh.space/chat/42?tab=media&x=%20#last", kSite},
        {"https://DorviMesh.Space/", kSite},
        {"https://dorvimesh.space:443/", kSite},
        {"https://app.dorvimesh.space/", kSubdomain},
        {"https://a.b.dorvimesh.space/deep/path?q#f", kSubdomain},
        {"http://localhost:3000/", kDev},
        {"http://localhost:3000/dev/page.html?hot=1", kDev},
        // Refused: another scheme, port or host.
        {"http://dorvimesh.space/", kRefused},
        {"http://app.dorvimesh.space/", kRefused},
        {"https://dorvimesh.space:8443/", kRefused},
        {"wss://dorvimesh.space/", kRefused},
        {"http://localhost:3001/", kRefused},
        {"http://localhost/", kRefused},
        {"https://localhost:3000/", kRefused},
        {"http://127.0.0.1:3000/", kRefused},
        {"http://app.localhost:3000/", kRefused},
        {"https://evil.example/", kRefused},
        {"https://evildorvimesh.space/", kRefused},
        {"https://dorvimesh.space.evil.example/", kRefused},
        {"https://evil.example/https://dorvimesh.space/", kRefused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(position("plugin:window|close", page(c.address)), c.expected) << c.address;
    }
}

// No grant has webview patterns, so only the window label decides. "main2" is refused, which shows
// that the window glob is exact and not a prefix.
TEST_F(GrantCheckTest, OwnContentOnlyInWindowMain) {
    struct Case {
        std::string_view window, webview;
        int expected;
    };
    const Case cases[] = {
        {"main", "main", kLocal},
        {"main", "other", kLocal},
        {"other", "main", kRefused},  // no grant has web view patterns
        {"other", "other", kRefused},
        {"main2", "main2", kRefused},
        {"", "", kRefused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(position("plugin:window|close", shell::LocalOrigin{}, c.window, c.webview),
                  c.expected)
            << c.window << " / " << c.webview;
    }
    // A site page is also refused outside window "main".
    EXPECT_EQ(position("plugin:window|close", page("https://dorvimesh.space/"), "other", "other"),
              kRefused);
}

// For each granted key, each of the four origins gets back exactly its own grant and no other.
TEST_F(GrantCheckTest, EveryGrantedKeyFromEveryGrantedOrigin) {
    for (std::string_view key : granted_command_keys()) {
        EXPECT_EQ(position(key, shell::LocalOrigin{}), kLocal) << key;
        EXPECT_EQ(position(key, page("https://dorvimesh.space/")), kSite) << key;
        EXPECT_EQ(position(key, page("https://x.dorvimesh.space/")), kSubdomain) << key;
        EXPECT_EQ(position(key, page("http://localhost:3000/")), kDev) << key;
    }
}

// Besides commands missing from the table, this covers malformed forms of a granted key: a "core:"
// namespace, no "plugin:" prefix, and a trailing "|".
TEST_F(GrantCheckTest, CommandsOutsideTheTableAreRefusedFromEveryOrigin) {
    const std::string_view keys[] = {
        "plugin:window|set_title",       "plugin:window|hide",
        "plugin:window|maximize",        "plugin:log|log",
        "plugin:dorvi-updater|ota_install", "plugin:dorvi-updater|ota_device_info",
        "plugin:dorvi-updater|ota_open_install_settings",
        "plugin:app|exit",               "plugin:webview|webview_close",
        "plugin:dorvi-screen|screen_capture", "plugin:core:window|close",
        "window|close",                  "plugin:window|close|",
    };
    const shell::CallerOrigin origins[] = {shell::LocalOrigin{}, page("https://dorvimesh.space/"),
                                           page("https://x.dorvimesh.space/"),
                                           page("http://localhost:3000/")};
    for (std::string_view key : keys) {
        for (const auto& origin : origins) EXPECT_EQ(position(key, origin), kRefused) << key;
    }
    const auto refused = authority.check("plugin:window|set_title", "main", "main",
                                         shell::LocalOrigin{});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Command plugin:window|set_title not allowed by ACL");
}

// The capture commands are admitted from a site page with a path.
TEST_F(GrantCheckTest, CaptureCommandsFromTheSite) {
    for (std::string_view key :
         {"plugin:dorvi-screen|screen_capture_start", "plugin:dorvi-screen|screen_capture_stop",
          "plugin:dorvi-screen|screen_list_windows"}) {
        EXPECT_EQ(position(key, page("https://dorvimesh.space/call")), kSite) << key;
    }
}

TEST_F(GrantCheckTest, AuthorityKeepsTheManifestsAndAnEmptyRest) {
    // 15 manifests and 123 allowed keys. The denied table and both scope maps stay empty, and app
    // commands are not checked.
    EXPECT_EQ(authority.manifests().size(), 15u);
    EXPECT_TRUE(authority.manifests().contains("dorvi-updater"));
    EXPECT_EQ(authority.allowed().size(), 123u);
    EXPECT_TRUE(authority.denied().empty());
    EXPECT_TRUE(authority.command_scopes().empty());
    EXPECT_TRUE(authority.global_scopes().empty());
    EXPECT_FALSE(authority.app_commands_checked());
}

// A release build's table: the development server is refused like any other origin.
TEST_F(GrantCheckTest, ReleaseTableRefusesTheDevelopmentServer) {
    // Without a development host, every key is refused to the development page but still admitted
    // for the site and for local content. Each result is read in boolean context.
    const shell::PermissionAuthority release = make_authority(std::nullopt);
    for (std::string_view key : granted_command_keys()) {
        EXPECT_FALSE(release.check(key, "main", "main", page("http://localhost:3000/"))) << key;
        EXPECT_TRUE(release.check(key, "main", "main", page("https://dorvimesh.space/"))) << key;
        EXPECT_TRUE(release.check(key, "main", "main", shell::LocalOrigin{})) << key;
    }
}

// The question asked before anything else of a request is read: does any grant admit the
// caller's origin at all?
TEST_F(GrantCheckTest, AdmitsOriginAnswersForEveryGrantedOriginOnly) {
    // admits_origin asks whether any grant in the table accepts the origin, without naming a
    // command. The development server passes only in the development table.
    const shell::PermissionAuthority release = make_authority(std::nullopt);
    struct Case {
        std::string_view address;
        bool development;
        bool release;
    };
    const Case cases[] = {
        {"https://dorvimesh.space/chat?x=1", true, true},
        {"https://app.dorvimesh.space/", true, true},
        {"http://localhost:3000/app.html", true, false},
        {"http://localhost:3001/", false, false},
        {"http://dorvimesh.space/", false, false},
        {"https://dorvimesh.space.example.com/", false, false},
        {"http://127.0.0.1:3000/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(authority.admits_origin(page(c.address)), c.development);
        EXPECT_EQ(release.admits_origin(page(c.address)), c.release);
    }
    // Local content is admitted in both tables because every key has a local grant.
    EXPECT_TRUE(authority.admits_origin(shell::LocalOrigin{}));
    EXPECT_TRUE(release.admits_origin(shell::LocalOrigin{}));
}

}  // namespace
}  // namespace dorvi
