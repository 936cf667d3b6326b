#pragma once
// The default window icon: the best image of the program's icon group (PNG files
// embedded in the executable), at the system's icon size, as RGBA.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/image.h"
#include "base/result.h"

namespace shell {

// The images of one icon, each a PNG file, in any order.
using IconGroup = std::span<const std::span<const std::uint8_t>>;

struct IconSize {
    int width = 0;
    int height = 0;
};

// The system's standard icon size: GTK 3's drag-and-drop size, which it no longer lets a
// theme or setting change.
IconSize system_icon_size();

// The group's image closest to the requested size (the smallest one at least as
// large, else the largest), scaled to exactly that size. Error: a side of 0 or less, or
// an image that does not decode.
base::Result<base::Image> load_icon(IconGroup group, IconSize requested);

inline constexpr std::string_view kDefaultIconWarning =
    "failed to load the default window icon from the application icon resource: ";

// load_icon at the system's icon size; on failure absent, with kDefaultIconWarning and
// the error's text logged at info level in the "shell" domain (shown when
// G_MESSAGES_DEBUG names it).
std::optional<base::Image> load_default_window_icon(IconGroup group);

}  // namespace shell
