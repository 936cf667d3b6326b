/*
 * Checks the helpers that build permission manifests. Allow and deny identifiers come from command
 * names, and each single-command permission holds its command on one side only.
 * make_command_manifest builds both permissions per command plus a default set, and the insert
 * functions return whatever they replace. Permission keys are read back in byte order, while
 * default-set members keep the order they were given in.
 */
#include "shell/acl/manifest.h"

#include <array>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An identifier is "allow-" or "deny-" followed by the command with every '_' turned into '-'. For
// example, "a__b-c_9" becomes "a--b-c-9".
TEST(IdentifierRule, TurnsEveryUnderscoreIntoAHyphen) {
    struct Case {
        std::string_view command, allow, deny;
    };
    const Case cases[] = {
        {"screen_capture_start", "allow-screen-capture-start", "deny-screen-capture-start"},
        {"log", "allow-log", "deny-log"},
        {"set_as_windows_menu_for_nsapp", "allow-set-as-windows-menu-for-nsapp",
         "deny-set-as-windows-menu-for-nsapp"},
        // Only "_" changes: hyphens, digits and doubled underscores pass through as written.
        {"a__b-c_9", "allow-a--b-c-9", "deny-a--b-c-9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allow_identifier(c.command), c.allow);
        EXPECT_EQ(deny_identifier(c.command), c.deny);
    }
}

// Apart from the identifier and the one command list, every field stays unset, and number stays 0.
TEST(IdentifierRule, AllowAndDenyPermissionsCarryTheCommandOnOneSide) {
    const Permission allow = make_allow_permission("emit_to");
    EXPECT_EQ(allow.identifier, "allow-emit-to");
    EXPECT_THAT(allow.allowed_commands, ElementsAre("emit_to"));
    EXPECT_THAT(allow.denied_commands, IsEmpty());

    const Permission deny = make_deny_permission("emit_to");
    EXPECT_EQ(deny.identifier, "deny-emit-to");
    EXPECT_THAT(deny.allowed_commands, IsEmpty());
    EXPECT_THAT(deny.denied_commands, ElementsAre("emit_to"));

    for (const Permission* p : {&allow, &deny}) {
        EXPECT_FALSE(p->description.has_value());
        EXPECT_FALSE(p->allowed_scope.has_value());
        EXPECT_FALSE(p->denied_scope.has_value());
        EXPECT_FALSE(p->target_platforms.has_value());
        EXPECT_EQ(p->number, 0u);
    }
}

// Three commands give six permissions, an allow and a deny for each, keyed by identifier. The
// members are passed in reverse order.
TEST(CommandManifest, KeysInByteOrderDefaultSetInStoredOrder) {
    using namespace std::string_view_literals;
    constexpr std::array commands{"emit"sv, "emit_to"sv, "listen"sv};
    constexpr std::array members{"allow-listen"sv, "allow-emit-to"sv, "allow-emit"sv};
    const PermissionManifest m = make_command_manifest(commands, members);

    std::vector<std::string> keys;
    for (const auto& [key, permission] : m.permissions) {
        EXPECT_EQ(key, permission.identifier);
        keys.push_back(key);
    }
    // A key before every longer key it begins; allow- before deny-.
    EXPECT_THAT(keys, ElementsAre("allow-emit", "allow-emit-to", "allow-listen", "deny-emit",
                                  "deny-emit-to", "deny-listen"));

    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    // The default set keeps the member order given, not the sorted order.
    EXPECT_THAT(m.default_set->members,
                ElementsAre("allow-listen", "allow-emit-to", "allow-emit"));
    EXPECT_THAT(m.permission_sets, IsEmpty());
    EXPECT_FALSE(m.scope_schema.has_value());
}

// With no commands there are no permissions, yet the members are kept word for word, even one
// naming another manifest's set.
TEST(CommandManifest, NoCommandsGivesEmptyPermissions) {
    using namespace std::string_view_literals;
    constexpr std::array members{"other:set:default"sv};
    const PermissionManifest m = make_command_manifest({}, members);
    EXPECT_THAT(m.permissions, IsEmpty());
    EXPECT_THAT(m.default_set->members, ElementsAre("other:set:default"));
}

// The first insert returns nothing. The second returns the displaced permission, and the map keeps
// a single entry holding the new one.
TEST(Insert, SecondPermissionUnderAKeyHandsTheFirstBack) {
    OrderedMap<Permission> permissions;
    EXPECT_FALSE(insert_permission(permissions, "allow-x", make_allow_permission("x")));
    Permission replacement = make_allow_permission("x");
    replacement.description = "second";

    const auto previous = insert_permission(permissions, "allow-x", replacement);
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(*previous, make_allow_permission("x"));
    ASSERT_EQ(permissions.size(), 1u);
    EXPECT_EQ(permissions.at("allow-x").description, "second");
}

// Manifests behave the same way: the earlier one comes back, and the newer one (without a scope
// schema) stays.
TEST(Insert, SecondManifestUnderANameHandsTheFirstBack) {
    ManifestMap manifests;
    PermissionManifest first;
    first.scope_schema = JsonValue{{"first", true}};
    EXPECT_FALSE(insert_permission_manifest(manifests, "log", first));

    const auto previous = insert_permission_manifest(manifests, "log", PermissionManifest{});
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(*previous, first);
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_FALSE(manifests.at("log").scope_schema.has_value());
}

}  // namespace
}  // namespace shell
