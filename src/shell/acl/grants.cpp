/*
 * Keeps the grant tables and reads grant pattern text into a remote origin; the two helpers share
 * no state.
 */
#include "shell/acl/grants.h"

#include <utility>

namespace shell {

std::optional<std::vector<CommandGrant>> insert_command_grants(AllowedCommands& table,
                                                               std::string key,
                                                               std::vector<CommandGrant> grants) {
    // try_emplace moves `grants` only when the key is new, so on a duplicate key it still holds
    // the new list: the old list is moved out first, then replaced in place.
    auto [it, inserted] = table.try_emplace(std::move(key), std::move(grants));
    if (inserted) return std::nullopt;
    std::optional<std::vector<CommandGrant>> previous{std::move(it->second)};
    it->second = std::move(grants);
    return previous;
}

base::Result<RemoteOrigin> parse_remote_origin(std::string_view pattern_text) {
    auto pattern = TRY(parse_url_pattern(pattern_text));
    // The unparsed text is kept beside the compiled pattern.
    return RemoteOrigin{std::string(pattern_text), std::move(pattern)};
}

}  // namespace shell
