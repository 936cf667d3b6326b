#include "shell/gtk/top_navigation.h"

#include <algorithm>
#include <functional>

#include "shell/downloads/download_policy.h"

namespace shell::gtk {

bool TopNavigations::admitted(std::string_view address) const {
    if (!admits_) return true;  // no gate: nothing to keep
    const std::string origin = downloads::origin_of(std::string(address));
    return !origin.empty() && admits_(origin);
}

void TopNavigations::own_load(std::string address) {
    if (admitted(address)) return;
    own_.push_back(std::move(address));
    if (own_.size() > kOwnKept) own_.pop_front();
}

void TopNavigations::asked(std::string_view address, std::string_view referrer, Kind kind, bool user_gesture) {
    if (admitted(address)) return;
    bool allowed = kind == Kind::History;
    if (!allowed) {
        const auto own = std::find(own_.begin(), own_.end(), address);
        if (own != own_.end()) {
            own_.erase(own);
            allowed = true;
        }
    }
    allowed = allowed || (!referrer.empty() && admitted(referrer));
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
