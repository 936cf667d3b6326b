#include "shell/gtk/guards/dialog_guard.h"

#include <algorithm>
#include <memory>

namespace shell::gtk {
namespace {

DialogGuard* self_of(gpointer p) { return static_cast<DialogGuard*>(p); }

struct SecurityOriginUnref {
    void operator()(WebKitSecurityOrigin* origin) const noexcept { webkit_security_origin_unref(origin); }
};

std::vector<GtkWidget*> children_of(WebKitWebView* view) {
    std::vector<GtkWidget*> children;
    gtk_container_forall(
        GTK_CONTAINER(view), +[](GtkWidget* child, gpointer list) { static_cast<std::vector<GtkWidget*>*>(list)->push_back(child); },
        &children);
    return children;
}

// What a dialog nobody saw answers: alert returns, confirm false, prompt null, and a page
// that asks whether it may be left is left.
void answer_unshown(WebKitScriptDialog* dialog) {
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
}

}  // namespace

bool DialogRun::asked(Clock::time_point now) {
    const bool continues = last_end_ && now - *last_end_ < kSuccessive;
    in_a_row_ = continues ? in_a_row_ + 1 : 1;
    last_end_.reset();
    if (in_a_row_ <= kShownInARow) return true;
    last_end_ = now;
    return false;
}

DialogGuard::DialogGuard(WebKitWebView* view, std::function<bool(const std::string& origin)> admits)
    : view_(view), admits_(std::move(admits)) {
    signals_.emplace_back(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    signals_.emplace_back(view, "authenticate", G_CALLBACK(on_authenticate), this);
}

DialogGuard::~DialogGuard() = default;

gboolean DialogGuard::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer p) {
    auto* self = self_of(p);
    if (!self->run_.asked(DialogRun::Clock::now())) {
        g_debug("a dialog of the page was answered unshown: it asked again and again");
        answer_unshown(dialog);
        return TRUE;
    }
    // The engine's own dialog, as it would have been; the guard learns when it goes.
    const std::vector<GtkWidget*> before = children_of(view);
    const gboolean handled = WEBKIT_WEB_VIEW_GET_CLASS(view)->script_dialog(view, dialog);
    self->watch_shown(before);
    return handled;
}

// The engine shows its dialog as a new child of the view, which it destroys when the
// dialog ends. Without one, the dialog counts as ended now.
void DialogGuard::watch_shown(const std::vector<GtkWidget*>& before) {
    shown_gone_.disconnect();
    for (GtkWidget* child : children_of(view_)) {
        if (std::find(before.begin(), before.end(), child) != before.end()) continue;
        shown_gone_ = base::SignalConnection(child, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                                                 self_of(p)->run_.ended(DialogRun::Clock::now());
                                             }), this);
        return;
    }
    run_.ended(DialogRun::Clock::now());
}

// The engine names the origin that asks for the login (the address's, not the frame's):
// one no grant admits gets no login prompt over the site, and its load goes on without
// credentials, as after a dismissed login: the frame shows the server's refusal. (A
// cancelled request would leave the frame's load hanging.) A proxy's login is the user's.
gboolean DialogGuard::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer p) {
    if (webkit_authentication_request_is_for_proxy(request)) return FALSE;
    const std::unique_ptr<WebKitSecurityOrigin, SecurityOriginUnref> origin(
        webkit_authentication_request_get_security_origin(request));
    base::GCharPtr text(origin ? webkit_security_origin_to_string(origin.get()) : nullptr);
    if (text && self_of(p)->admits_(text.get())) return FALSE;
    g_debug("a login asked for by %s was refused: no grant admits it", text ? text.get() : "an unknown origin");
    webkit_authentication_request_authenticate(request, nullptr);
    return TRUE;
}

}  // namespace shell::gtk
