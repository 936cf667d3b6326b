#pragma once
// Who may take the window's top document off the granted origins. The engine asks about
// every navigation of every frame alike and does not say which frame a navigation is
// for, nor which frame started it; it does say, per request, the Referer, which it sets
// from the document that started the navigation (a page can suppress it, not forge it).
// Only at the response does it say that the load is the top document's. So each
// navigation is judged when it is asked for and the judgement is kept, by a digest of
// its address, until the top document's response (or failure) is seen.
//
// A navigation to an address of an origin no grant admits is the site's own when the
// document that started it is of an admitted origin, when it goes back, forward or
// reloads (the window showed it before), or when the program itself asked for it (also
// where its load was redirected to). Anything else (a frame of another origin, or a
// document that suppressed its Referer) cannot take the top document there.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk/bridge/uri_scheme.h"

namespace shell::gtk {

class TopNavigations {
public:
    // History: back, forward, reload. Own: asked while the window holds no live document,
    // which only the program's own load can be then, redirected or not.
    enum class Kind { New, History, Own };
    struct Refusal {
        bool user_gesture = false;  // the navigation was asked for during a press
    };

    explicit TopNavigations(OriginGate admits) : admits_(std::move(admits)) {}

    // The program itself loads `address` next.
    void own_load(std::string address);
    // A navigation of some frame is asked for.
    void asked(std::string_view address, std::string_view referrer, Kind kind, bool user_gesture);
    // Whether the top document must not go to `address`: its response arrived (with the
    // request's Referer), or its load failed (referrer "": the record alone decides, and an
    // off-site address it no longer knows is refused).
    std::optional<Refusal> refused(std::string_view address, std::string_view referrer) const;
    // Whether a document at `address` is of an origin a grant admits.
    bool admitted(std::string_view address) const;

private:
    // Kept small whatever the address weighs: a frame may navigate to addresses of many MiB.
    struct Judged {
        std::size_t digest = 0;
        std::size_t length = 0;
        bool allowed = false;
        bool user_gesture = false;
    };
    static constexpr std::size_t kKept = 64;
    static constexpr std::size_t kOwnKept = 4;

    OriginGate admits_;
    std::deque<Judged> judged_;    // newest last; off-site addresses only
    std::deque<std::string> own_;  // the program's own loads not yet asked for
};

}  // namespace shell::gtk
