#include "shell/gtk/guards/top_navigation.h"

#include <algorithm>

#include "shell/url/origin.h"
#include "shell/url/url.h"

namespace shell::gtk {

Asker asker_by_referrer(std::string_view referrer, std::string_view shown_origin, const OriginGate& admits) {
    if (referrer.empty()) return Asker::Unknown;
    const std::string origin = origin_of(referrer);
    if (origin.empty()) return Asker::Other;
    if (origin == shown_origin || (admits && admits(origin))) return Asker::Window;
    return Asker::Other;
}

namespace {

// Without its fragment, which changes no document.
std::string_view document_part(std::string_view address) { return address.substr(0, address.find('#')); }

// As the engine writes an address in its requests.
std::string written_as_requested(std::string_view address) {
    auto url = parse_url(address);
    if (url) return url->href();
    return std::string(address);
}

// Whether two addresses name the same document, as a page and the engine write them.
bool same_address(std::string_view a, std::string_view b) {
    a = document_part(a);
    b = document_part(b);
    if (a == b) return true;
    // Written out by the engine, an address grows at most threefold (%XX).
    if (a.size() > 3 * b.size() + 16 || b.size() > 3 * a.size() + 16) return false;
    return document_part(written_as_requested(a)) == document_part(written_as_requested(b));
}

}  // namespace

bool TopNavigations::admitted(std::string_view address) const {
    if (!admits_) return true;  // no gate: nothing to keep
    const std::string origin = origin_of(address);
    return !origin.empty() && admits_(origin);
}

void TopNavigations::own_load(std::string address) {
    own_.push_back(std::move(address));
    if (own_.size() > kOwnKept) own_.pop_front();
}

void TopNavigations::announced(std::string_view address, bool traversal) {
    // A document that is being undone asks for nothing.
    if (undoing_) return;
    // A move through the history is announced after the engine asked about it.
    if (traversal)
        asked_next_ = std::string(address);
    else
        announcement_ = std::string(address);
}

void TopNavigations::asked(std::string_view address, bool live, bool user_gesture, bool redirect) {
    // Which of the navigations asked about is the top document's, the engine does not say.
    gesture_ = gesture_ || user_gesture;
    // A redirect belongs to the load it redirects (load_redirected).
    if (redirect) return;
    bool mine = !live;
    // The announcement comes right before the engine asks about the same navigation.
    if (announcement_) {
        mine = mine || same_address(*announcement_, address);
        announcement_.reset();
    }
    const auto own = std::find_if(own_.begin(), own_.end(), [&](const std::string& o) { return same_address(o, address); });
    if (own != own_.end()) {
        own_.erase(own);
        mine = true;
    }
    if (mine) asked_next_ = std::string(address);
}

void TopNavigations::load_started(std::string_view address) {
    load_ = Load{};
    load_.user_gesture = gesture_;
    gesture_ = false;
    load_.asked = std::move(asked_next_);
    asked_next_.reset();
    // The program's own loads name their address from the start, asked about or not.
    if (!load_.asked) {
        const auto own = std::find_if(own_.begin(), own_.end(), [&](const std::string& o) { return same_address(o, address); });
        if (own != own_.end()) {
            load_.asked = *own;
            own_.erase(own);
        }
    }
}

void TopNavigations::load_redirected(std::string_view address) {
    if (load_.asked) *load_.asked = std::string(address);
}

bool TopNavigations::asked_for(const Load& load, std::string_view address) const {
    return load.asked && same_address(*load.asked, address);
}

std::optional<TopNavigations::Refusal> TopNavigations::refused_at_response(std::string_view address,
                                                                           std::string_view referrer) {
    load_.judged = true;
    load_.allowed = !admits_ || asked_for(load_, address) ||
                    asker_by_referrer(referrer, shown_origin_, admits_) == Asker::Window;
    if (load_.allowed) return std::nullopt;
    return Refusal{load_.user_gesture};
}

std::optional<TopNavigations::Refusal> TopNavigations::committed(std::string_view address) {
    announcement_.reset();
    asked_next_.reset();
    // A refused response is never committed: what was judged was allowed.
    const bool allowed = !admits_ || load_.judged || asked_for(load_, address);
    load_.judged = true;
    load_.allowed = allowed;
    if (!allowed) {
        undoing_ = true;
        return Refusal{load_.user_gesture};
    }
    undoing_ = false;
    shown_ = std::string(address);
    shown_origin_ = origin_of(address);
    return std::nullopt;
}

bool TopNavigations::failed_load_was_asked() const {
    if (!admits_) return true;
    return load_.judged ? load_.allowed : load_.asked.has_value();
}

}  // namespace shell::gtk
