#include "shell/gtk/guards/long_addresses.h"

#include <cstring>

namespace shell::gtk {

gboolean refuse_long_navigation(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || navigable_address(uri)) return FALSE;
    g_debug("a navigation to an address of %zu bytes refused (at most %zu)", std::strlen(uri), kMaxNavigationAddress);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace shell::gtk
