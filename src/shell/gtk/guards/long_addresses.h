#pragma once
// How long an address a frame of a window may go to. The engine keeps the address of every
// document a frame showed in its session history, in our process, the whole frame tree's
// addresses for each entry: a frame with many children at long addresses that then moves
// within its own document again and again would make us hold them all many times over. So a navigation to a longer address is refused when the engine
// asks whether it may start, before it begins or is recorded.
//
// The window's own documents may ask for up to kMaxNavigationAddress bytes: far above what
// anyone answers, below the 2 MiB browsers allow. A document of another origin than the
// window's (as the request's Referer tells) may ask for kMaxForeignNavigationAddress, the
// request line servers refuse past.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <string_view>

namespace shell::gtk {

inline constexpr std::size_t kMaxNavigationAddress = 64u * 1024u;
inline constexpr std::size_t kMaxForeignNavigationAddress = 8u * 1024u;

// Whether a frame, or a new window, may go to the address.
inline bool navigable_address(std::string_view address) { return address.size() <= kMaxNavigationAddress; }

// Whether a navigation is asked for by a document of another origin than `shown`, the
// address of the document the window shows: the request's Referer, which the engine sets
// from the document that asked, is of another origin, or there is none (a page may
// suppress it; so may the site's own, which is then held to the same bound).
bool asked_by_another_origin(std::string_view referrer, std::string_view shown);

// The longest address a navigation may go to.
std::size_t navigation_bound(std::string_view referrer, std::string_view shown);

// A web view's decide-policy handler, connected before the others: refuses a navigation or
// a new window whose address is longer than its bound, and leaves every other decision to
// the handlers after it.
gboolean refuse_long_navigation(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer);

}  // namespace shell::gtk
