/*
 * Tracks which top-level navigations a window started itself and judges the rest, letting through
 * any address whose origin the gate admits (or all, without a gate). own_load notes addresses the
 * window loads, keeping at most kOwnKept; asked uses up such a note or judges by kind and
 * referrer, recording the verdict as a hash and length, at most kKept of them; refused looks up
 * the latest verdict for an address when its response arrives.
 */
#include "shell/gtk/top_navigation.h"

#include <algorithm>
#include <functional>

#include "shell/downloads/download_policy.h"
#include "shell/url/url.h"

namespace shell::gtk {

bool TopNavigations::admitted(std::string_view address) const {
    if (!admits_) return true;  // no gate: nothing to keep
    // An address with no origin counts as not admitted.
    const std::string origin = downloads::origin_of(std::string(address));
    return !origin.empty() && admits_(origin);
}

namespace {

// As the engine writes an address in its requests.
std::string written_as_requested(std::string address) {
    auto url = parse_url(address);
    // An address that does not parse is kept as given.
    return url ? url->href() : address;
}

}  // namespace

void TopNavigations::own_load(std::string address) {
    // Admitted addresses would pass anyway, so they are not noted.
    if (admitted(address)) return;
    own_.push_back(written_as_requested(std::move(address)));
    if (own_.size() > kOwnKept) own_.pop_front();
}

void TopNavigations::asked(std::string_view address, std::string_view referrer, Kind kind, bool user_gesture) {
    if (admitted(address)) return;
    bool allowed = false;
    if (!own_.empty()) {
        auto own = std::find(own_.begin(), own_.end(), address);
        // Tried as asked, then in the written form own_load stored.
        if (own == own_.end()) own = std::find(own_.begin(), own_.end(), written_as_requested(std::string(address)));
        if (own != own_.end()) {
            // Each own load lets exactly one navigation through.
            own_.erase(own);
            allowed = true;
        }
    }
    // History traversals and requests whose referrer is admitted pass too.
    allowed = allowed || kind == Kind::History || (!referrer.empty() && admitted(referrer));
    judged_.push_back({std::hash<std::string_view>{}(address), address.size(), allowed, user_gesture});
    if (judged_.size() > kKept) judged_.pop_front();
}

std::optional<TopNavigations::Refusal> TopNavigations::refused(std::string_view address,
                                                               std::string_view referrer) const {
    if (admitted(address)) return std::nullopt;
    const std::size_t digest = std::hash<std::string_view>{}(address);
    // Searched from the newest, so the latest verdict for a repeated address wins.
    const auto last = std::find_if(judged_.rbegin(), judged_.rend(), [&](const Judged& judged) {
        return judged.digest == digest && judged.length == address.size();
    });
    if (last != judged_.rend()) {
        if (last->allowed) return std::nullopt;
        // The press is passed on so the caller may hand the address to the browser.
        return Refusal{last->user_gesture};
    }
    // Pushed out of the record by other navigations: what the request shows decides.
    if (!referrer.empty() && admitted(referrer)) return std::nullopt;
    return Refusal{};
}

}  // namespace shell::gtk
