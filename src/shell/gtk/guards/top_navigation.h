#pragma once
// Who may take the window's top document elsewhere: the document the window shows (its
// links, forms, scripts and redirects, on whatever origin it is) and the program itself.
// A document of another origin (a frame inside the page) may not, whatever the address.
//
// The engine asks about every navigation of every frame alike and says neither which frame
// a navigation is for nor which document started it; only the load events and the response
// decision are the top document's own. Two things tell who asked, each bound to the top
// document's load rather than to an address:
// - the response's own request carries the Referer the engine set from the document that
//   started the navigation (kept across redirects; a page can suppress it, not forge it);
// - the top document itself announces, through the frame guard's module in the web process,
//   each navigation it starts (its `navigate` event, which the engine fires only for
//   navigations its own origin started). An announcement comes just before the engine asks
//   about that navigation (just after, for a move through the history) and holds for the
//   top document's next load, followed through its redirects.
// A load that has no response to judge (about:blank, a page kept in the history's cache) is
// judged when it is committed, and undone. Nothing is remembered per address: another
// frame's navigation to the same address vouches for nothing.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk/bridge/uri_scheme.h"

namespace shell::gtk {

// Which document asked for a navigation, as its request's Referer tells: the document the
// window shows (`shown_origin`; also any document of an origin a grant admits), another
// document, or none the request names (no Referer). For every guard that judges who asks.
enum class Asker { Window, Other, Unknown };
Asker asker_by_referrer(std::string_view referrer, std::string_view shown_origin, const OriginGate& admits);

class TopNavigations {
public:
    struct Refusal {
        bool user_gesture = false;  // the navigation was asked for during a press
    };

    explicit TopNavigations(OriginGate admits) : admits_(std::move(admits)) {}

    // The program itself loads `address` next (also through the history).
    void own_load(std::string address);
    // The top document announced a navigation it started (`traversal`: through its history).
    void announced(std::string_view address, bool traversal);
    // The engine asks about a navigation of some frame; `live`: the window holds a live
    // document (without one no page exists that could ask: the program's own load, or
    // where a server sent it); `redirect`: a server's redirect of a navigation under way.
    void asked(std::string_view address, bool live, bool user_gesture, bool redirect);
    // The top document's load started (the view names `address`: the program's own loads'
    // address, or still the document shown), or was redirected to `address`.
    void load_started(std::string_view address);
    void load_redirected(std::string_view address);
    // The top document's response to `address` arrived, its request with `referrer`:
    // whether it must be ignored.
    std::optional<Refusal> refused_at_response(std::string_view address, std::string_view referrer);
    // The top document's load was committed at `address`: whether it must be undone (it had
    // no response to judge, and nobody it may come from asked for it). The window shows it
    // from now on unless so.
    std::optional<Refusal> committed(std::string_view address);
    // The top document's load failed: whether it was the window's or the program's, so that
    // an error page may take the document's place.
    bool failed_load_was_asked() const;
    // A refused document is shown, until the load that takes the window back to `shown()`.
    bool undoing() const { return undoing_; }
    // The document the window shows, and whether a document of an origin a grant admits.
    const std::string& shown() const { return shown_; }
    bool admitted(std::string_view address) const;

private:
    // The top document's current load: whether the window or the program asked for it (the
    // address it is at), and what was judged of it.
    struct Load {
        std::optional<std::string> asked;
        bool user_gesture = false;
        bool judged = false;
        bool allowed = false;
    };
    static constexpr std::size_t kOwnKept = 4;

    bool asked_for(const Load& load, std::string_view address) const;

    OriginGate admits_;
    std::deque<std::string> own_;                 // the program's own loads not yet asked for
    std::optional<std::string> announcement_;     // waits for the engine to ask about it
    std::optional<std::string> asked_next_;       // the window's or the program's, not yet started
    bool gesture_ = false;                        // of a navigation asked about since the last load
    Load load_;
    std::string shown_;
    std::string shown_origin_;
    bool undoing_ = false;                        // a refused document is shown until undone
};

}  // namespace shell::gtk
