#include "shell/gtk/guards/top_navigation.h"

#include <algorithm>
#include <functional>

#include "shell/url/origin.h"
#include "shell/url/url.h"

namespace shell::gtk {

namespace {

// The head of an address its origin is read from: up to the end of its authority, never
// more than a few KiB, so that an address of many MiB is not copied nor parsed whole.
std::string_view origin_part(std::string_view address) {
    constexpr std::size_t kMost = 4096;
    const std::size_t from = address.starts_with("blob:") ? 5 : 0;
    const std::size_t authority = address.find("://", from);
    std::size_t end = address.size();
    if (authority != std::string_view::npos && authority < from + 64)
        end = std::min(end, address.find_first_of("/?#\\", authority + 3));
    return address.substr(0, std::min(end, kMost));
}

}  // namespace

bool TopNavigations::admitted(std::string_view address) const {
    if (!admits_) return true;  // no gate: nothing to keep
    const std::string origin = origin_of(origin_part(address));
    return !origin.empty() && admits_(origin);
}

namespace {

// As the engine writes an address in its requests.
std::string written_as_requested(std::string address) {
    auto url = parse_url(address);
    if (url) return url->href();
    return address;
}

}  // namespace

void TopNavigations::own_load(std::string address) {
    if (admitted(address)) return;
    own_.push_back(written_as_requested(std::move(address)));
    if (own_.size() > kOwnKept) own_.pop_front();
}

void TopNavigations::asked(std::string_view address, std::string_view referrer, Kind kind, bool user_gesture) {
    if (admitted(address)) return;
    bool allowed = false;
    if (!own_.empty()) {
        auto own = std::find(own_.begin(), own_.end(), address);
        // Written out by the engine, an address grows at most threefold (%XX).
        const bool may_be_own = std::any_of(own_.begin(), own_.end(),
                                            [&](const std::string& o) { return address.size() <= 3 * o.size(); });
        if (own == own_.end() && may_be_own)
            own = std::find(own_.begin(), own_.end(), written_as_requested(std::string(address)));
        if (own != own_.end()) {
            own_.erase(own);
            allowed = true;
        }
    }
    allowed = allowed || kind != Kind::New || (!referrer.empty() && admitted(referrer));
    judged_.push_back({std::hash<std::string_view>{}(address), address.size(), allowed, user_gesture});
    if (judged_.size() > kKept) judged_.pop_front();
}

std::optional<TopNavigations::Refusal> TopNavigations::refused(std::string_view address,
                                                               std::string_view referrer) const {
    if (admitted(address)) return std::nullopt;
    const std::size_t digest = std::hash<std::string_view>{}(address);
    const auto last = std::find_if(judged_.rbegin(), judged_.rend(), [&](const Judged& judged) {
        return judged.digest == digest && judged.length == address.size();
    });
    if (last != judged_.rend()) {
        if (last->allowed) return std::nullopt;
        return Refusal{last->user_gesture};
    }
    // Pushed out of the record by other navigations: what the request shows decides.
    if (!referrer.empty() && admitted(referrer)) return std::nullopt;
    return Refusal{};
}

}  // namespace shell::gtk
