#pragma once
// The message by which the frame guard's module tells the view that its top document
// started a navigation of itself: parameters "(sb)", the address and whether it goes
// through the history. Shared by the module and the window (top_navigation.h).

namespace shell::gtk {

inline constexpr const char* kTopNavigationMessage = "shell-top-navigation";

}  // namespace shell::gtk
