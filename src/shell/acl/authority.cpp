/*
 * Decides whether a command may run for a caller. Denied grants are checked first. Allowed grants
 * are then filtered by origin and by window or webview label, and every match is returned. The
 * constructor works out which origins any grant could admit, so admits_origin is a quick check
 * that looks at no command. requires_check says when the full check applies at all.
 */
#include "shell/acl/authority.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace shell {
namespace {

bool origin_matches(const GrantOrigin& granted, const CallerOrigin& caller) {
    // A local grant matches only a local caller; a caller with a URL never matches it.
    if (std::holds_alternative<LocalOrigin>(granted)) {
        return std::holds_alternative<LocalOrigin>(caller);
    }
    const Url* url = std::get_if<Url>(&caller);
    // Any grant that is not local is read as remote; a caller with no URL cannot match a remote
    // grant.
    return url != nullptr && std::get<RemoteOrigin>(granted).url_pattern.test(*url);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [label](const GlobPattern& p) { return p.matches(label); });
}

}  // namespace

std::string command_not_allowed_message(std::string_view command_key) {
    std::string text = "Command ";
    text.append(command_key);
    text.append(" not allowed by ACL");
    return text;
}

PermissionAuthority::PermissionAuthority(ManifestMap manifests, ResolvedGrants grants)
    : manifests_(std::move(manifests)), grants_(std::move(grants)) {
    // When app commands are not checked, local callers are admitted even if no grant names them.
    admits_local_ = !grants_.app_commands_checked;
    // Deduplicates by pattern text, so two grants with the same remote pattern add one entry.
    std::set<std::string, std::less<>> seen;
    for (const auto& [key, list] : grants_.allowed) {
        for (const CommandGrant& grant : list) {
            if (std::holds_alternative<LocalOrigin>(grant.origin)) {
                admits_local_ = true;
            } else if (const auto& remote = std::get<RemoteOrigin>(grant.origin);
                       seen.insert(remote.pattern_text).second) {
                admitted_remotes_.push_back(remote.url_pattern);
            }
        }
    }
}

bool PermissionAuthority::admits_origin(const CallerOrigin& origin) const {
    const Url* url = std::get_if<Url>(&origin);
    // A caller without a URL counts as local.
    if (!url) return admits_local_;
    return std::any_of(admitted_remotes_.begin(), admitted_remotes_.end(),
                       [url](const UrlPattern& p) { return p.test(*url); });
}

base::Result<std::vector<CommandGrant>> PermissionAuthority::check(std::string_view command_key,
                                                                   std::string_view window_label,
                                                                   std::string_view webview_label,
                                                                   const CallerOrigin& origin) const {
    // A deny wins whenever its origin matches, whatever the labels, and before any allowed grant
    // is looked at.
    if (auto denied = grants_.denied.find(command_key); denied != grants_.denied.end()) {
        const bool refused =
            std::any_of(denied->second.begin(), denied->second.end(),
                        [&](const CommandGrant& g) { return origin_matches(g.origin, origin); });
        if (refused) return base::err(command_not_allowed_message(command_key));
    }
    auto allowed = grants_.allowed.find(command_key);
    // A command with no allowed entry gets the same message as a denied one.
    if (allowed == grants_.allowed.end()) return base::err(command_not_allowed_message(command_key));

    std::vector<CommandGrant> matched;
    for (const CommandGrant& grant : allowed->second) {
        if (!origin_matches(grant.origin, origin)) continue;
        // Matching either the webview patterns or the window patterns is enough; a grant with both
        // lists empty never matches.
        if (any_matches(grant.webview_patterns, webview_label) ||
            any_matches(grant.window_patterns, window_label)) {
            // Every matching grant is copied out, not just the first.
            matched.push_back(grant);
        }
    }
    if (matched.empty()) return base::err(command_not_allowed_message(command_key));
    return matched;
}

bool PermissionAuthority::requires_check(std::string_view command_key,
                                         const CallerOrigin& origin) const {
    if (grants_.app_commands_checked) return true;
    // Example with app checks off: a local call to "plugin:x" is checked, a local call to "my_cmd"
    // is not, and a call from a URL is always checked.
    return command_key.starts_with("plugin:") || !std::holds_alternative<LocalOrigin>(origin);
}

PermissionAuthority build_permission_authority(ManifestMap manifests, ResolvedGrants grants) {
    return PermissionAuthority(std::move(manifests), std::move(grants));
}

}  // namespace shell
