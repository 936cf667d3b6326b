#pragma once
// Who may start a download. The engine does not say which frame started one; what it does
// say is the address of the web view's top document, the download's address, and the
// Referer and Sec-Fetch-Site headers of its request, which the engine sets from the
// document that started the navigation and which no page can set for a navigation.

#include <functional>
#include <string>

namespace shell::downloads {

struct DownloadRequest {
    std::string page;        // the address of the web view's top document
    std::string address;     // the download's own address
    std::string referrer;    // the request's Referer header, "" when it carries none
    std::string fetch_site;  // the request's Sec-Fetch-Site header, "" when it carries none
};

// Whether some grant admits documents of this origin, serialised as an Origin header
// writes it ("https://host:port"); asked only with origins that are not opaque.
using OriginAdmits = std::function<bool(const std::string& origin)>;

struct Verdict {
    bool allowed = false;
    std::string reason;  // why not, when refused
};

// Allowed when the top document's origin is admitted and so is the origin of the document
// that asked, as far as the request shows it: the creator of a blob: address, the
// Referer's origin, or (Sec-Fetch-Site "same-origin") the address's own origin. Each of
// these that is present must be admitted, and at least one must be: a download that
// shows nothing of who asked (a data: address without a Referer, a Referer the page
// suppressed on a cross-origin address) is refused.
Verdict judge_download(const DownloadRequest& request, const OriginAdmits& admits);

}  // namespace shell::downloads
