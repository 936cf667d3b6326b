#include "shell/downloads/download_policy.h"

#include <vector>

#include "shell/url/url.h"

namespace shell::downloads {

std::string origin_of(const std::string& address) {
    // A blob's origin is the one of the document that made it, written after "blob:".
    if (address.starts_with("blob:")) {
        const std::string inner = address.substr(5);
        return inner.starts_with("blob:") ? std::string() : origin_of(inner);
    }
    auto url = parse_url(address);
    if (!url) return {};
    if (url->is_special()) {
        std::string origin = url->origin();
        return origin == "null" ? std::string() : origin;
    }
    if (!url->has_host() || url->hostname().empty()) return {};
    return url->scheme() + "://" + url->host();
}

Verdict judge_download(const DownloadRequest& request, const OriginAdmits& admits) {
    const auto admitted = [&](const std::string& origin) { return !origin.empty() && admits && admits(origin); };
    if (const std::string page = origin_of(request.page); !admitted(page))
        return {false, "the page " + request.page + " is of an origin no grant admits"};

    // What the request shows of the document that asked, each with its own origin.
    std::vector<std::pair<const char*, std::string>> askers;
    if (request.address.starts_with("blob:")) askers.emplace_back("the blob's creator", origin_of(request.address));
    if (!request.referrer.empty()) askers.emplace_back("the referrer", origin_of(request.referrer));
    if (request.fetch_site == "same-origin") askers.emplace_back("the address", origin_of(request.address));
    if (askers.empty()) return {false, "nothing shows which document asked for " + request.address};
    for (const auto& [who, origin] : askers) {
        if (!admitted(origin))
            return {false, std::string(who) + " of " + request.address + " is of an origin no grant admits"};
    }
    return {true, {}};
}

}  // namespace shell::downloads
