// The program's manifests and grant table against what the program is known to need.

#include "config/permissions/permissions.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvi {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One row per manifest: its name, permission count, default-set size, and the first and last
// default members.
struct ManifestExpectation {
    std::string_view name;
    std::size_t permissions;
    std::size_t default_members;
    std::string_view first_member;
    std::string_view last_member;
};

// In the order the map is walked.
const ManifestExpectation kExpected[] = {
    {"core", 0, 9, "core:path:default", "core:tray:default"},
    {"core:app", 32, 8, "allow-version", "allow-supports-multiple-windows"},
    {"core:event", 8, 4, "allow-listen", "allow-emit-to"},
    {"core:image", 10, 5, "allow-new", "allow-size"},
    {"core:menu", 44, 22, "allow-new", "allow-set-icon"},
    {"core:path", 16, 8, "allow-resolve-directory", "allow-is-absolute"},
    {"core:resources", 2, 1, "allow-close", "allow-close"},
    {"core:tray", 24, 12, "allow-new", "allow-set-show-menu-on-left-click"},
    {"core:webview", 36, 4, "allow-get-all-webviews", "allow-internal-toggle-devtools"},
    {"core:window", 158, 28, "allow-get-all-windows", "allow-internal-toggle-maximize"},
    {"dorvi-screen", 6, 3, "allow-screen-list-windows", "allow-screen-capture-stop"},
    {"dorvi-updater", 6, 3, "allow-ota-install", "allow-ota-open-install-settings"},
    {"log", 2, 1, "allow-log", "allow-log"},
    {"notification", 34, 17, "allow-is-permission-granted", "allow-permission-state"},
    {"updater", 8, 4, "allow-check", "allow-download-and-install"},
};

// Each test gets a fresh copy of the program's real manifest map.
class ManifestsTest : public ::testing::Test {
protected:
    const shell::ManifestMap manifests = build_manifest_map();
};

// Walks the map and the rows in step, so map order must equal row order. Names sort by bytes, so
// "core" comes before "core:app".
TEST_F(ManifestsTest, FifteenManifestsInByteOrderWithTheirSizes) {
    ASSERT_EQ(manifests.size(), std::size(kExpected));
    std::size_t total = 0;
    auto it = manifests.begin();
    for (const ManifestExpectation& e : kExpected) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(it->first, e.name);
        const shell::PermissionManifest& m = it->second;
        EXPECT_EQ(m.permissions.size(), e.permissions);
        ASSERT_TRUE(m.default_set.has_value());
        ASSERT_EQ(m.default_set->members.size(), e.default_members);
        EXPECT_EQ(m.default_set->members.front(), e.first_member);
        EXPECT_EQ(m.default_set->members.back(), e.last_member);
        total += m.permissions.size();
        ++it;
    }
    // The row counts sum to 386. Each count is even because every command has both an allow and a
    // deny permission.
    EXPECT_EQ(total, 386u);
}

// No manifest has permission sets or a scope schema. Each permission holds one command on the side
// its prefix names, and that command rebuilds the key.
TEST_F(ManifestsTest, EveryPermissionFollowsTheIdentifierRule) {
    for (const auto& [name, manifest] : manifests) {
        SCOPED_TRACE(name);
        EXPECT_THAT(manifest.permission_sets, IsEmpty());
        EXPECT_FALSE(manifest.scope_schema.has_value());
        for (const auto& [key, p] : manifest.permissions) {
            SCOPED_TRACE(key);
            EXPECT_EQ(key, p.identifier);
            EXPECT_EQ(key.find('_'), std::string::npos);
            EXPECT_FALSE(p.description.has_value());
            EXPECT_FALSE(p.allowed_scope.has_value());
            EXPECT_FALSE(p.denied_scope.has_value());
            EXPECT_FALSE(p.target_platforms.has_value());
            EXPECT_EQ(p.number, 0u);
            // The key prefix picks which list must hold the command and which must be empty.
            const bool allow = key.starts_with("allow-");
            const auto& own = allow ? p.allowed_commands : p.denied_commands;
            const auto& other = allow ? p.denied_commands : p.allowed_commands;
            ASSERT_EQ(own.size(), 1u);
            EXPECT_THAT(other, IsEmpty());
            EXPECT_EQ(allow ? shell::allow_identifier(own[0]) : shell::deny_identifier(own[0]),
                      key);
            // Each command has both of its permissions.
            const std::string twin = allow ? shell::deny_identifier(own[0])
                                           : shell::allow_identifier(own[0]);
            EXPECT_TRUE(manifest.permissions.contains(twin)) << twin;
        }
    }
}

// Members must be unique: a std::set of them has the same size as the list.
TEST_F(ManifestsTest, DefaultSetsNameOwnAllowPermissionsOrOtherDefaultSets) {
    for (const auto& [name, manifest] : manifests) {
        SCOPED_TRACE(name);
        const shell::PermissionSet& set = *manifest.default_set;
        EXPECT_EQ(set.identifier, "default");
        EXPECT_EQ(set.description, "");
        EXPECT_EQ(std::set<std::string>(set.members.begin(), set.members.end()).size(),
                  set.members.size());
        for (const std::string& member : set.members) {
            // Members of "core" name other default sets. Dropping the 8 characters of ":default"
            // from "core:path:default" leaves "core:path", which must be a manifest.
            if (name == "core") {
                ASSERT_TRUE(member.ends_with(":default")) << member;
                const std::string target = member.substr(0, member.size() - 8);
                EXPECT_TRUE(target.starts_with("core:") && manifests.contains(target)) << member;
            } else {
                // Every other manifest's default set lists its own allow- permissions.
                EXPECT_TRUE(member.starts_with("allow-")) << member;
                EXPECT_TRUE(manifest.permissions.contains(member)) << member;
            }
        }
    }
}

// Stored order is not sorted. For example, core:path lists "allow-resolve-directory" before
// "allow-resolve".
TEST_F(ManifestsTest, DefaultSetsKeepTheirStoredOrder) {
    EXPECT_THAT(manifests.at("core").default_set->members,
                ElementsAre("core:path:default", "core:event:default", "core:window:default",
                            "core:webview:default", "core:app:default", "core:image:default",
                            "core:resources:default", "core:menu:default", "core:tray:default"));
    EXPECT_THAT(manifests.at("dorvi-screen").default_set->members,
                ElementsAre("allow-screen-list-windows", "allow-screen-capture-start",
                            "allow-screen-capture-stop"));
    EXPECT_THAT(manifests.at("updater").default_set->members,
                ElementsAre("allow-check", "allow-download", "allow-install",
                            "allow-download-and-install"));
    EXPECT_THAT(manifests.at("core:path").default_set->members,
                ElementsAre("allow-resolve-directory", "allow-resolve", "allow-normalize",
                            "allow-join", "allow-dirname", "allow-extname", "allow-basename",
                            "allow-is-absolute"));
}

// Each run must appear as consecutive keys. "allow-set-max-size" comes before
// "allow-set-maximizable" because '-' sorts before 'i'.
TEST_F(ManifestsTest, PermissionKeysFollowByteOrder) {
    struct Run {
        std::string_view manifest;
        std::vector<std::string_view> consecutive;
    };
    const Run runs[] = {
        {"core:event", {"allow-emit", "allow-emit-to", "allow-listen"}},
        {"core:menu", {"allow-remove", "allow-remove-at"}},
        {"core:menu",
         {"allow-set-as-help-menu-for-nsapp", "allow-set-as-window-menu",
          "allow-set-as-windows-menu-for-nsapp"}},
        {"core:window", {"allow-is-maximizable", "allow-is-maximized"}},
        {"core:window", {"allow-set-max-size", "allow-set-maximizable"}},
        {"core:window", {"allow-set-min-size", "allow-set-minimizable"}},
        {"core:window", {"allow-set-size", "allow-set-size-constraints", "allow-set-skip-taskbar"}},
        {"core:window", {"allow-unminimize", "deny-activity-name"}},
        {"core:tray",
         {"allow-set-icon", "allow-set-icon-as-template", "allow-set-icon-with-as-template",
          "allow-set-menu"}},
        {"core:tray", {"allow-set-temp-dir-path", "allow-set-title", "allow-set-tooltip"}},
        {"core:app",
         {"allow-set-dock-visibility", "allow-shell-version", "allow-supports-multiple-windows"}},
        {"core:path", {"allow-resolve", "allow-resolve-directory"}},
        {"core:webview", {"allow-create-webview", "allow-create-webview-window"}},
        {"dorvi-screen",
         {"allow-screen-capture-start", "allow-screen-capture-stop", "allow-screen-list-windows",
          "deny-screen-capture-start"}},
    };
    for (const Run& run : runs) {
        const auto& permissions = manifests.at(std::string(run.manifest)).permissions;
        // Finds the first key of the run, then steps forward one entry at a time, so any key in
        // between fails the run.
        auto it = permissions.find(run.consecutive.front());
        ASSERT_NE(it, permissions.end()) << run.consecutive.front();
        for (std::string_view next : run.consecutive) {
            ASSERT_NE(it, permissions.end());
            EXPECT_EQ(it->first, next) << run.manifest;
            ++it;
        }
    }
}

// The grant table is written out by hand; rebuild what it must be from the manifests: the
// commands of the core default sets (each "core:NS" granted as "plugin:NS|"), of the
// default sets of dorvi-screen, notification and updater, and seven window commands the
// title bar and the tray restore need.
std::set<std::string> expected_grant_keys(const shell::ManifestMap& manifests) {
    // Built in a std::set, so duplicates merge and iteration is in byte order, like the table.
    std::set<std::string> keys;
    auto add_set = [&](const std::string& manifest_name) {
        const shell::PermissionManifest& m = manifests.at(manifest_name);
        // "core:window" grants as namespace "window"; other names are used whole, such as
        // "dorvi-screen".
        const std::string ns =
            manifest_name.starts_with("core:") ? manifest_name.substr(5) : manifest_name;
        for (const std::string& member : m.default_set->members) {
            // Every command of every default member becomes a "plugin:NS|command" key.
            for (const std::string& command : m.permissions.at(member).allowed_commands) {
                keys.insert("plugin:" + ns + "|" + command);
            }
        }
    };
    for (const std::string& member : manifests.at("core").default_set->members) {
        // rfind(':') cuts ":default", so "core:window:default" gives "core:window".
        add_set(member.substr(0, member.rfind(':')));
    }
    for (const char* name : {"dorvi-screen", "notification", "updater"}) add_set(name);
    // All seven lie outside core:window's 28-member default set, which gives the 35 window keys
    // counted below.
    for (const char* command : {"close", "minimize", "set_focus", "show", "start_dragging",
                                "toggle_maximize", "unminimize"}) {
        keys.insert(std::string("plugin:window|") + command);
    }
    return keys;
}

// The table is built without a development host, since only its keys are compared.
TEST(GrantTable, KeysAreTheDefaultSetsPlusTheWindowControls) {
    const shell::ManifestMap manifests = build_manifest_map();
    const shell::AllowedCommands table = build_allowed_commands(GrantHosts{"site.example", std::nullopt});
    std::vector<std::string> keys;
    for (const auto& [key, grants] : table) keys.push_back(key);

    EXPECT_EQ(keys.size(), 123u);
    const std::set<std::string> expected = expected_grant_keys(manifests);
    // Comparing against the sorted set proves that the table iterates in byte order.
    // granted_command_keys gives that same list.
    EXPECT_THAT(keys, ElementsAreArray(expected));
    EXPECT_THAT(granted_command_keys(), ElementsAreArray(keys));

    std::map<std::string, int> per_namespace;
    for (const std::string& key : keys) {
        // The namespace lies between the 7 characters of "plugin:" and the '|';
        // "plugin:menu|remove" gives "menu".
        per_namespace[key.substr(7, key.find('|') - 7)]++;
    }
    // The counts add up to 123.
    EXPECT_EQ(per_namespace, (std::map<std::string, int>{
                                 {"app", 8}, {"dorvi-screen", 3}, {"event", 4}, {"image", 5},
                                 {"menu", 22}, {"notification", 17}, {"path", 8},
                                 {"resources", 1}, {"tray", 12}, {"updater", 4},
                                 {"webview", 4}, {"window", 35}}));
}

// In each pair the second key comes directly after the first. The last pair crosses namespaces:
// "webview" sorts before "window".
TEST(GrantTable, ShorterKeyBeforeTheLongerKeyItBegins) {
    const auto keys = granted_command_keys();
    const std::pair<std::string_view, std::string_view> adjacent[] = {
        {"plugin:menu|remove", "plugin:menu|remove_at"},
        {"plugin:tray|set_icon", "plugin:tray|set_icon_as_template"},
        {"plugin:updater|download", "plugin:updater|download_and_install"},
        {"plugin:path|resolve", "plugin:path|resolve_directory"},
        {"plugin:webview|webview_size", "plugin:window|activity_name"},
    };
    for (const auto& [first, second] : adjacent) {
        auto it = std::find(keys.begin(), keys.end(), first);
        ASSERT_NE(it, keys.end()) << first;
        // Makes sure a next key exists before it is dereferenced.
        ASSERT_NE(it + 1, keys.end()) << first;
        EXPECT_EQ(*(it + 1), second);
    }
}

// With a development host, each key's grants run local, site, site subdomains, then the
// development host over http on port 3000. Each grant is limited to window "main", with no webview
// patterns and no scope id.
TEST(GrantTable, EveryKeyHasTheSameFourGrantsForWindowMain) {
    const shell::AllowedCommands table =
        build_allowed_commands(GrantHosts{"site.example", "dev.example"});
    const std::vector<std::string> expected_origins = {
        "", "https://site.example", "https://*.site.example", "http://dev.example:3000"};
    for (const auto& [key, grants] : table) {
        SCOPED_TRACE(key);
        ASSERT_EQ(grants.size(), 4u);
        for (std::size_t i = 0; i < grants.size(); ++i) {
            const shell::CommandGrant& g = grants[i];
            if (i == 0) {
                EXPECT_TRUE(std::holds_alternative<shell::LocalOrigin>(g.origin));
            } else {
                ASSERT_TRUE(std::holds_alternative<shell::RemoteOrigin>(g.origin));
                EXPECT_EQ(std::get<shell::RemoteOrigin>(g.origin).pattern_text,
                          expected_origins[i]);
            }
            ASSERT_EQ(g.window_patterns.size(), 1u);
            EXPECT_EQ(g.window_patterns[0].text(), "main");
            EXPECT_THAT(g.webview_patterns, IsEmpty());
            EXPECT_FALSE(g.scope_id.has_value());
        }
    }
}

// A release build names no development host: the site's grants only.
TEST(GrantTable, WithoutADevelopmentHostEveryKeyHasTheThreeSiteGrants) {
    // Each key keeps the same first three grants and loses only the development one.
    const shell::AllowedCommands table = build_allowed_commands(GrantHosts{"site.example", std::nullopt});
    EXPECT_EQ(table.size(), 123u);
    for (const auto& [key, grants] : table) {
        SCOPED_TRACE(key);
        ASSERT_EQ(grants.size(), 3u);
        EXPECT_TRUE(std::holds_alternative<shell::LocalOrigin>(grants[0].origin));
        EXPECT_EQ(std::get<shell::RemoteOrigin>(grants[1].origin).pattern_text, "https://site.example");
        EXPECT_EQ(std::get<shell::RemoteOrigin>(grants[2].origin).pattern_text, "https://*.site.example");
    }
}

// The site host is malformed while the development host is valid, so the error must carry the
// parser's text for the site pattern. FAIL runs if nothing is thrown.
TEST(GrantTable, PatternThatDoesNotParseIsFatalWithTheParsersText) {
    try {
        (void)build_allowed_commands(GrantHosts{"bad host[", "localhost"});
        FAIL() << "no error";
    } catch (const shell::GrantPatternError& e) {
        EXPECT_EQ(e.what(), shell::parse_url_pattern("https://bad host[").error());
    }
}

}  // namespace
}  // namespace dorvi
