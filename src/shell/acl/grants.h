#pragma once
// Command grants: which command keys ("plugin:" + namespace + "|" + command) a page may
// call, from which content and in which windows and web views.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "shell/acl/manifest.h"
#include "shell/url/glob.h"
#include "shell/url/url_pattern.h"

namespace shell {

// The program's own content: pages the shell serves from its own URI scheme.
struct LocalOrigin {
    friend bool operator==(LocalOrigin, LocalOrigin) { return true; }
};

// Remote pages whose address the pattern admits. Copies share the compiled pattern.
struct RemoteOrigin {
    std::string pattern_text;
    UrlPattern url_pattern;
};

using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
    GrantOrigin origin;
    std::vector<GlobPattern> window_patterns;
    std::vector<GlobPattern> webview_patterns;
    // Key into ResolvedGrants::command_scopes; absent when the command has no scope.
    std::optional<std::uint64_t> scope_id;
};

// Command key to its grants, in the order they were granted.
using AllowedCommands = OrderedMap<std::vector<CommandGrant>>;

struct ResolvedScope {
    std::vector<JsonValue> allow;
    std::vector<JsonValue> deny;
};

struct ResolvedGrants {
    AllowedCommands allowed;
    AllowedCommands denied;
    std::map<std::uint64_t, ResolvedScope> command_scopes;
    OrderedMap<ResolvedScope> global_scopes;  // keyed by namespace
    // While false, commands without the "plugin:" prefix from the program's own content
    // are not checked (see PermissionAuthority::requires_check).
    bool app_commands_checked = false;
};

// Inserts or replaces the key's grant list; hands back the list the key held before.
std::optional<std::vector<CommandGrant>> insert_command_grants(AllowedCommands& table,
                                                               std::string key,
                                                               std::vector<CommandGrant> grants);

// A remote origin from a grant's pattern text (parse_url_pattern's reading of it).
base::Result<RemoteOrigin> parse_remote_origin(std::string_view pattern_text);

// A compiled-in grant pattern that does not parse; what() is the parser's error text.
// The program cannot go on: the context builder turns it into its panic.
class GrantPatternError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace shell
