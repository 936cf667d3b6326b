#pragma once
// This program's permission manifests and command grants, as compiled-in tables.

#include <optional>
#include <span>
#include <string_view>

#include "shell/acl/authority.h"

namespace dorvi {

// One manifest as constant data: its commands in key order and its default set's members
// in their stored order.
struct ManifestTable {
    std::string_view name;
    std::span<const std::string_view> commands;
    std::span<const std::string_view> default_members;
};

// The 15 manifests, in the byte order of their names.
std::span<const ManifestTable> manifest_tables();

// The 123 granted command keys ("plugin:" + namespace + "|" + command), in byte order.
std::span<const std::string_view> granted_command_keys();

// Hosts from which the grants' remote patterns are written: the service's site
// ("https://HOST" and "https://*.HOST") and, in development builds only, the development
// server ("http://HOST:3000"); no development host, no grant for it.
struct GrantHosts {
    std::string_view site_host;
    std::optional<std::string_view> dev_host;
};

// All 15 manifests, each under its name.
shell::ManifestMap build_manifest_map();

// The grant table: every granted key with its grants (own content, the site, any of its
// subdomains over https, then the development server when there is one), each for the
// window "main". A pattern that does not parse is fatal: shell::GrantPatternError
// carrying the parser's text.
shell::AllowedCommands build_allowed_commands(const GrantHosts& hosts);

}  // namespace dorvi
