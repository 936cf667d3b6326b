#pragma once
// Permission manifests: for one command namespace, the permissions that exist and the
// namespace's default permission set. The records are plain data; the program fills them
// from compiled-in tables and hands them to the permission authority.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// std::less<> on std::string compares bytes as unsigned char, a key before every longer
// key that it begins: the order every table of permissions and grants is walked in.
template <typename V>
using OrderedMap = std::map<std::string, V, std::less<>>;

using JsonValue = nlohmann::json;

enum class TargetPlatform : std::uint8_t { Linux, Windows, MacOS, Android, IOS };

struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<JsonValue>> allowed_scope;
    std::optional<std::vector<JsonValue>> denied_scope;
    std::optional<std::vector<TargetPlatform>> target_platforms;
    // Carried for the record format; no table sets it and nothing reads it.
    std::uint64_t number = 0;

    friend bool operator==(const Permission&, const Permission&) = default;
};

struct PermissionSet {
    std::string identifier;
    std::string description;  // never absent; empty in every set of this program
    // Stored order, not sorted: either a permission of the same manifest or, for sets
    // that gather others, "manifest:set".
    std::vector<std::string> members;

    friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    OrderedMap<Permission> permissions;
    OrderedMap<PermissionSet> permission_sets;
    std::optional<JsonValue> scope_schema;

    friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

// Manifest name ("core:window", "dorvi-screen", ...) to manifest.
using ManifestMap = OrderedMap<PermissionManifest>;

// The identifier rule: "allow-"/"deny-" + the command name with every "_" turned into "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// One-command permissions formed by the identifier rule.
Permission make_allow_permission(std::string_view command);
Permission make_deny_permission(std::string_view command);

// Map inserts that hand back whatever the key held before (the new record takes its place).
std::optional<Permission> insert_permission(OrderedMap<Permission>& permissions,
                                            std::string key, Permission permission);
std::optional<PermissionManifest> insert_permission_manifest(ManifestMap& manifests,
                                                             std::string name,
                                                             PermissionManifest manifest);

// A manifest whose every command has its allow- and deny- permission, with a default set
// "default" (empty description) of the given members in the given order, no further sets
// and no scope schema.
PermissionManifest make_command_manifest(std::span<const std::string_view> commands,
                                         std::span<const std::string_view> default_members);

}  // namespace shell
