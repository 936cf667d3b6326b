#pragma once
// The permission authority: the checker the shell's bridge consults before any handler
// sees a page command.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "shell/acl/grants.h"
#include "shell/acl/manifest.h"
#include "shell/url/url.h"

namespace shell {

// Where a calling document comes from, as the engine establishes it (never a value the
// page supplies): the program's own content served by the shell's URI scheme, or the
// address of a remote document. A document with an opaque origin is neither; the bridge
// refuses it without asking the authority.
using CallerOrigin = std::variant<LocalOrigin, Url>;

// "Command {} not allowed by ACL" with the command key in place of {}.
std::string command_not_allowed_message(std::string_view command_key);

class PermissionAuthority {
public:
    PermissionAuthority(ManifestMap manifests, ResolvedGrants grants);

    // Decides one invocation of `command_key` (e.g. "plugin:dorvi-screen|screen_list_windows")
    // made by a document of `origin` shown in the web view labelled `webview_label` inside
    // the window labelled `window_label`:
    //  1. a denied grant of the key whose origin matches refuses it, whatever the labels;
    //  2. a key that is not granted is refused;
    //  3. otherwise the granted entries that match are handed back as copies in table
    //     order (they travel with the invocation to its handler); none matching refuses.
    // A grant matches when its origin matches (Local only the program's own content, a
    // remote pattern only a remote address it admits) and the web view label matches one
    // of its web view patterns or the window label one of its window patterns.
    // A refusal's error is command_not_allowed_message(command_key), the page's answer.
    base::Result<std::vector<CommandGrant>> check(std::string_view command_key, std::string_view window_label,
                                                  std::string_view webview_label, const CallerOrigin& origin) const;

    // False only for a command without the "plugin:" prefix from the program's own content
    // while app commands go unchecked; the program registers no such command, so every
    // command a page can reach is checked.
    bool requires_check(std::string_view command_key, const CallerOrigin& origin) const;

    // Whether some allowed grant, of any command and window, admits `origin`: a caller that
    // fails this is refused before anything else of its request is read. The program's
    // own content also passes while app commands go unchecked.
    bool admits_origin(const CallerOrigin& origin) const;

    // What admits_origin admits: the program's own content, and the remote origin patterns.
    bool admits_local() const { return admits_local_; }
    const std::vector<UrlPattern>& admitted_remotes() const { return admitted_remotes_; }

    const ManifestMap& manifests() const { return manifests_; }
    const AllowedCommands& allowed() const { return grants_.allowed; }
    const AllowedCommands& denied() const { return grants_.denied; }
    const std::map<std::uint64_t, ResolvedScope>& command_scopes() const {
        return grants_.command_scopes;
    }
    const OrderedMap<ResolvedScope>& global_scopes() const { return grants_.global_scopes; }
    bool app_commands_checked() const { return grants_.app_commands_checked; }

private:
    ManifestMap manifests_;
    ResolvedGrants grants_;
    // The distinct origins of the allowed grants, gathered once.
    bool admits_local_ = false;
    std::vector<UrlPattern> admitted_remotes_;
};

PermissionAuthority build_permission_authority(ManifestMap manifests, ResolvedGrants grants);

}  // namespace shell
