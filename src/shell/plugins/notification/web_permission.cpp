#include "shell/plugins/notification/web_permission.h"

namespace shell::notification {

bool notification_permission_for(const PermissionAuthority& authority, const CallerOrigin& origin,
                                 std::string_view window_label, std::string_view webview_label) {
    return authority.check(kWebPermissionCommand, window_label, webview_label, origin).ok();
}

}  // namespace shell::notification
