#include "shell/gtk/guards/long_addresses.h"

#include "shell/gtk/guards/top_navigation.h"
#include "shell/url/origin.h"

namespace shell::gtk {
namespace {

std::string_view text_of(const char* value) { return value ? std::string_view(value) : std::string_view(); }

}  // namespace

bool asked_by_another_origin(std::string_view referrer, std::string_view shown) {
    return asker_by_referrer(referrer, origin_of(shown), {}) != Asker::Window;
}

std::size_t navigation_bound(std::string_view referrer, std::string_view shown) {
    return asked_by_another_origin(referrer, shown) ? kMaxForeignNavigationAddress : kMaxNavigationAddress;
}

gboolean refuse_long_navigation(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string_view address = text_of(webkit_uri_request_get_uri(request));
    if (address.size() <= kMaxForeignNavigationAddress) return FALSE;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const std::string_view referrer = text_of(headers ? soup_message_headers_get_one(headers, "Referer") : nullptr);
    const std::size_t bound = navigation_bound(referrer, text_of(webkit_web_view_get_uri(view)));
    if (address.size() <= bound) return FALSE;
    g_debug("a navigation to an address of %zu bytes refused (at most %zu)", address.size(), bound);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace shell::gtk
