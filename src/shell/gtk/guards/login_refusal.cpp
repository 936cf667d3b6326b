#include "shell/gtk/guards/login_refusal.h"

#include <memory>
#include <utility>

namespace shell::gtk {
namespace {

struct SecurityOriginUnref {
    void operator()(WebKitSecurityOrigin* origin) const noexcept { webkit_security_origin_unref(origin); }
};

}  // namespace

LoginRefusal::LoginRefusal(WebKitWebView* view, std::function<bool(const std::string& origin)> admits)
    : admits_(std::move(admits)), authenticate_(view, "authenticate", G_CALLBACK(on_authenticate), this) {}

// The engine names the origin that asks for the login (the address's, not the frame's):
// one no grant admits gets no login prompt over the site, and its load goes on without
// credentials, as after a dismissed login: the frame shows the server's refusal. (A
// cancelled request would leave the frame's load hanging.) A proxy's login is the user's.
gboolean LoginRefusal::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer p) {
    if (webkit_authentication_request_is_for_proxy(request)) return FALSE;
    const std::unique_ptr<WebKitSecurityOrigin, SecurityOriginUnref> origin(
        webkit_authentication_request_get_security_origin(request));
    base::GCharPtr text(origin ? webkit_security_origin_to_string(origin.get()) : nullptr);
    if (text && static_cast<LoginRefusal*>(p)->admits_(text.get())) return FALSE;
    g_debug("a login asked for by %s was refused: no grant admits it", text ? text.get() : "an unknown origin");
    webkit_authentication_request_authenticate(request, nullptr);
    return TRUE;
}

}  // namespace shell::gtk
