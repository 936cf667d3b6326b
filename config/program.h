#pragma once
// Facts of this program that its configuration, its grants and its start-up share.

#include <string_view>

namespace dorvi {

// The label of the program's one window.
inline constexpr std::string_view kMainWindowLabel = "main";

// The development server's port (its host is a build setting).
inline constexpr std::string_view kDevPort = "3000";

}  // namespace dorvi
