#pragma once
// What the running program calls itself.

#include <string>
#include <string_view>

#include "shell/context/version.h"

namespace shell {

// The description a new project of this shell starts with.
inline constexpr std::string_view kTemplateDescription = "A Shell App";

struct PackageInfo {
    std::string name;
    Version version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

}  // namespace shell
