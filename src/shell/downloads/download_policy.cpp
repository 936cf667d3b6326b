/*
 * Refuses a download unless the top page's origin is admitted and so is every origin the request
 * shows for the document that asked, with at least one such origin shown.
 */
#include "shell/downloads/download_policy.h"

#include <vector>

#include "shell/url/origin.h"

namespace shell::downloads {

Verdict judge_download(const DownloadRequest& request, const OriginAdmits& admits) {
    // An empty origin is never admitted and is never passed to admits, and nothing is asked when
    // admits holds no function.
    const auto admitted = [&](const std::string& origin) { return !origin.empty() && admits && admits(origin); };
    if (const std::string page = origin_of(request.page); !admitted(page))
        return {false, "the page " + request.page + " is of an origin no grant admits"};

    // What the request shows of the document that asked, each with its own origin.
    std::vector<std::pair<const char*, std::string>> askers;
    if (request.address.starts_with("blob:")) askers.emplace_back("the blob's creator", origin_of(request.address));
    if (!request.referrer.empty()) askers.emplace_back("the referrer", origin_of(request.referrer));
    if (request.fetch_site == "same-origin") askers.emplace_back("the address", origin_of(request.address));
    if (askers.empty()) return {false, "nothing shows which document asked for " + request.address};
    // The reason for a refusal names the first asker whose origin is refused.
    for (const auto& [who, origin] : askers) {
        if (!admitted(origin))
            return {false, std::string(who) + " of " + request.address + " is of an origin no grant admits"};
    }
    return {true, {}};
}

}  // namespace shell::downloads
