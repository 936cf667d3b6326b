#pragma once
// No frame of a window goes to an address longer than kMaxNavigationAddress bytes. The
// engine keeps the address of every document a frame showed in its session history, in
// our process, the whole frame tree's addresses for each entry; a frame navigating to
// addresses of many MiB again and again would make us hold them all. So such a navigation
// is refused when the engine asks whether it may start, before it begins or is recorded.
//
// The bound is far above what an address may be for anyone to answer it (servers refuse
// request lines past 8 to 32 KiB) and below the 2 MiB browsers allow, which sites that
// mean to work anywhere stay under.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <string_view>

namespace shell::gtk {

inline constexpr std::size_t kMaxNavigationAddress = 64u * 1024u;

// Whether a frame, or a new window, may go to the address.
inline bool navigable_address(std::string_view address) { return address.size() <= kMaxNavigationAddress; }

// A web view's decide-policy handler, connected before the others: refuses a navigation or
// a new window whose address is longer than the bound, and leaves every other decision to
// the handlers after it.
gboolean refuse_long_navigation(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer);

}  // namespace shell::gtk
