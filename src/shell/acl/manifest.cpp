/*
 * Builds the permission records of command namespaces: identifiers formed by the allow-/deny-
 * rule, one-command permissions, and whole manifests from a list of commands. Both insert
 * functions go through one insert-or-replace helper that hands back the displaced record.
 * make_command_manifest ties these together, making both permissions for each command and keying
 * each by its own identifier.
 */
#include "shell/acl/manifest.h"

#include <algorithm>
#include <utility>

namespace shell {
namespace {

std::string with_prefix(std::string_view prefix, std::string_view command) {
    std::string id;
    id.reserve(prefix.size() + command.size());
    id.append(prefix);
    id.append(command);
    // Only the part after the prefix is rewritten: "screen_list_windows" gives
    // "allow-screen-list-windows".
    std::replace(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(), '_', '-');
    return id;
}

template <typename V>
std::optional<V> insert_or_replace(OrderedMap<V>& map, std::string key, V value) {
    auto [it, inserted] = map.try_emplace(std::move(key), std::move(value));
    if (inserted) return std::nullopt;
    // try_emplace left value untouched: it still holds the new record.
    std::optional<V> previous{std::move(it->second)};
    // The key keeps its place in the map; only its record changes.
    it->second = std::move(value);
    return previous;
}

}  // namespace

std::string allow_identifier(std::string_view command) { return with_prefix("allow-", command); }
std::string deny_identifier(std::string_view command) { return with_prefix("deny-", command); }

Permission make_allow_permission(std::string_view command) {
    Permission p;
    p.identifier = allow_identifier(command);
    // The command is stored as given, underscores intact, while the identifier carries hyphens.
    p.allowed_commands.emplace_back(command);
    return p;
}

Permission make_deny_permission(std::string_view command) {
    Permission p;
    p.identifier = deny_identifier(command);
    p.denied_commands.emplace_back(command);
    return p;
}

std::optional<Permission> insert_permission(OrderedMap<Permission>& permissions,
                                            std::string key, Permission permission) {
    return insert_or_replace(permissions, std::move(key), std::move(permission));
}

std::optional<PermissionManifest> insert_permission_manifest(ManifestMap& manifests,
                                                             std::string name,
                                                             PermissionManifest manifest) {
    return insert_or_replace(manifests, std::move(name), std::move(manifest));
}

PermissionManifest make_command_manifest(std::span<const std::string_view> commands,
                                         std::span<const std::string_view> default_members) {
    PermissionSet default_set;
    default_set.identifier = "default";
    // Members are copied in the given order and are not checked against the permissions made
    // below.
    default_set.members.assign(default_members.begin(), default_members.end());

    PermissionManifest manifest;
    manifest.default_set = std::move(default_set);
    // Two commands that differ only by "_" versus "-" share identifiers, so the later pair
    // replaces the earlier; the displaced records are discarded.
    for (std::string_view command : commands) {
        Permission allow = make_allow_permission(command);
        std::string allow_key = allow.identifier;
        (void)insert_permission(manifest.permissions, std::move(allow_key), std::move(allow));
        Permission deny = make_deny_permission(command);
        std::string deny_key = deny.identifier;
        (void)insert_permission(manifest.permissions, std::move(deny_key), std::move(deny));
    }
    return manifest;
}

}  // namespace shell
