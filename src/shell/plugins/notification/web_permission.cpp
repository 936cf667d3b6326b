/*
 * Decides whether a page may use web notifications by asking the permission authority about
 * kWebPermissionCommand for the page's origin, with one label standing for both window and
 * webview.
 */
#include "shell/plugins/notification/web_permission.h"

#include "shell/context/app_context.h"
#include "shell/url/url.h"

namespace shell::notification {

bool notification_permission_for(const PermissionAuthority& authority, const CallerOrigin& origin,
                                 std::string_view window_label, std::string_view webview_label) {
    return authority.check(kWebPermissionCommand, window_label, webview_label, origin).ok();
}

bool web_notifications_allowed(const AppContext& context, std::string_view label, const PageOrigin& origin) {
    // Local pages are checked as LocalOrigin; a URL that does not parse is refused.
    if (origin.local) return notification_permission_for(context.authority, LocalOrigin{}, label, label);
    auto url = parse_url(origin.url);
    return url && notification_permission_for(context.authority, *url, label, label);
}

}  // namespace shell::notification
