#pragma once
// The page's own web Notification API: the engine asks whether a document may show
// notifications. The answer follows the grants: an origin that may call the notification
// commands may use the web API too; every other origin is refused.

#include <string_view>

#include "shell/acl/authority.h"
#include "shell/core/runtime.h"

namespace shell {
struct AppContext;
}

namespace shell::notification {

// The command whose grant decides.
inline constexpr std::string_view kWebPermissionCommand = "plugin:notification|notify";

// For a document of `origin` in the web view `webview_label` of the window `window_label`.
// The origin is the one the engine establishes for the requesting frame.
bool notification_permission_for(const PermissionAuthority& authority, const CallerOrigin& origin,
                                 std::string_view window_label, std::string_view webview_label);

// The answer for a page of the window `label` (its one web view bears the same label),
// with the origin the engine reports; a URL that does not parse is refused.
bool web_notifications_allowed(const AppContext& context, std::string_view label, const PageOrigin& origin);

}  // namespace shell::notification
