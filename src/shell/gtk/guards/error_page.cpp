#include "shell/gtk/guards/error_page.h"

#include "base/glib_ptr.h"
#include "shell/gtk/bridge/uri_scheme.h"

namespace shell::gtk {
namespace {

// Text and attribute values alike; invalid UTF-8 becomes U+FFFD first.
std::string escape_html(std::string_view text) {
    base::GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    std::string out;
    for (const char* c = valid.get(); *c; ++c) {
        switch (*c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += *c;
        }
    }
    return out;
}

// A javascript: or data: address would run or show what it carries under the program's
// own origin: only web addresses get the button.
bool retry_allowed(std::string_view address) {
    const std::string copy(address);
    base::GCharPtr scheme(g_uri_parse_scheme(copy.c_str()));
    return scheme && (g_ascii_strcasecmp(scheme.get(), "http") == 0 || g_ascii_strcasecmp(scheme.get(), "https") == 0);
}

// In the title bar's colours, so that the bar drawn over it fits.
constexpr std::string_view kHead =
    "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\">"
    "<title>Не удалось открыть сайт</title><style>"
    "html,body{height:100%;margin:0}"
    "body{display:flex;align-items:center;justify-content:center;box-sizing:border-box;padding:34px 24px 0;"
    "background:#1e1e26;color:#f2f3f5;font:15px/1.5 'gg sans','Segoe UI',system-ui,sans-serif}"
    "main{max-width:560px;text-align:center}"
    "h1{margin:0 0 12px;font-size:22px;font-weight:600}"
    "p{margin:0 0 8px;color:#a5aab8;overflow-wrap:anywhere}"
    ".address{font-size:13px}"
    "button{margin-top:16px;padding:9px 28px;border:none;border-radius:8px;background:#3390ec;color:#fff;"
    "font:inherit;font-weight:600;cursor:pointer}"
    "button:hover{background:#2b7fd6}button:focus-visible{outline:2px solid #f2f3f5;outline-offset:2px}"
    "</style></head><body><main><h1>Не удалось открыть сайт</h1>";

}  // namespace

bool load_failure_shows_page(const GError& error) {
    const auto is = [&](GQuark domain, int code) { return error.domain == domain && error.code == code; };
    return !(is(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
             is(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) ||
             is(WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
             is(WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) ||
             is(WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE) ||
             is(WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD));
}

bool load_failed_inside_engine(const GError& error) {
    // The engine's own domain, which its API does not name.
    constexpr int kInternalError = 300;
    return error.domain == g_quark_from_static_string("WebKitErrorDomain") && error.code == kInternalError;
}

std::string load_error_page(std::string_view failed_address, std::string_view reason) {
    const std::string address = escape_html(failed_address);
    std::string page(kHead);
    page += "<p class=\"reason\">Причина: " + escape_html(reason) + "</p>";
    page += "<p class=\"address\">" + address + "</p>";
    if (retry_allowed(failed_address)) {
        page += "<button type=\"button\" id=\"retry\" data-address=\"" + address + "\" autofocus>Повторить</button>";
        page += "<script>document.getElementById('retry').onclick=function(){location.href=this.dataset.address;};"
                "</script>";
    }
    page += "</main></body></html>";
    return page;
}

void show_load_error(WebKitWebView* view, const char* failed_address, const GError& error) {
    show_error_page(view, failed_address ? failed_address : "", error.message ? error.message : "");
}

void show_error_page(WebKitWebView* view, const std::string& address, std::string_view reason) {
    const std::string page = load_error_page(address, reason);
    // The base address gives the document the content scheme's origin, so the shell
    // admits its calls as the program's own; the failed address stays the view's address,
    // which reload goes back to.
    const std::string base = std::string(kContentOrigin) + "/";
    webkit_web_view_load_alternate_html(view, page.c_str(), address.c_str(), base.c_str());
}

}  // namespace shell::gtk
