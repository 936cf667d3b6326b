/*
 * Once close() is called, refuses frames' documents from origins the gate does not admit. watch()
 * connects on_decide to a view's decide-policy, and on_decide asks refuses() about each response
 * other than the top document's main resource.
 */
#include "shell/gtk/guards/frame_bar.h"

#include "shell/url/origin.h"

namespace shell::gtk {

void FrameBar::close(const std::string& why) {
    closed_ = true;
    g_warning("frames of origins no grant admits get no document: %s", why.c_str());
}

bool FrameBar::refuses(std::string_view address) const {
    if (!closed_ || address.starts_with("about:")) return false;
    const std::string origin = origin_of(address);
    // An address with no origin is refused too, and so is every address when no gate was given.
    return origin.empty() || !gate_ || !gate_(origin);
}

base::SignalConnection FrameBar::watch(WebKitWebView* view) {
    return base::SignalConnection(view, "decide-policy", G_CALLBACK(on_decide), this);
}

gboolean FrameBar::on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer self) {
    auto& bar = *static_cast<FrameBar*>(self);
    if (!bar.closed_ || type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
    const std::string_view address = uri ? uri : "";
    if (!bar.refuses(address)) return FALSE;
    // Returning TRUE after ignoring keeps other handlers and the default policy from deciding it
    // again.
    webkit_policy_decision_ignore(decision);
    g_debug("a frame's document of an origin no grant admits was refused: %s", loggable_address(address).c_str());
    return TRUE;
}

}  // namespace shell::gtk
