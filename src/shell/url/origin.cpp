#include "shell/url/origin.h"

#include <algorithm>

#include "shell/url/url.h"

namespace shell {
namespace {

constexpr std::size_t kHeadMost = 4096;
constexpr std::size_t kLoggedMost = 300;

// The head of an address its origin is read from: up to the end of its authority.
std::string_view head(std::string_view address) {
    const std::size_t authority = address.find("://");
    std::size_t end = address.size();
    if (authority != std::string_view::npos && authority < 64)
        end = std::min(end, address.find_first_of("/?#\\", authority + 3));
    return address.substr(0, std::min(end, kHeadMost));
}

}  // namespace

std::string origin_of(std::string_view address) {
    // A blob's origin is the one of the document that made it, written after "blob:".
    if (address.starts_with("blob:")) {
        const std::string_view inner = address.substr(5);
        return inner.starts_with("blob:") ? std::string() : origin_of(inner);
    }
    auto url = parse_url(head(address));
    if (!url) return {};
    if (url->is_special()) {
        std::string origin = url->origin();
        return origin == "null" ? std::string() : origin;
    }
    if (!url->has_host() || url->hostname().empty()) return {};
    return url->scheme() + "://" + url->host();
}

std::string loggable_address(std::string_view address) {
    std::string_view shown = address.substr(0, address.find_first_of("?#"));
    if (shown.size() <= kLoggedMost) return std::string(shown);
    return std::string(shown.substr(0, kLoggedMost)) + "…";
}

}  // namespace shell
