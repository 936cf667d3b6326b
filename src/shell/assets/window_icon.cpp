#include "shell/assets/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <string>

#include "base/glib_ptr.h"
#include "shell/assets/pixbuf_decode.h"

namespace shell {

namespace {

// GTK 3's drag-and-drop icon size, the size it reports for GTK_ICON_SIZE_DND: its sizes are
// fixed since 3.10. Not asked of GTK, so that the context is built without loading it.
constexpr IconSize kGtkDndIconSize{32, 32};

}  // namespace

IconSize system_icon_size() { return kGtkDndIconSize; }

base::Result<base::Image> load_icon(IconGroup group, IconSize requested) {
    const int width = requested.width;
    const int height = requested.height;
    if (width <= 0 || height <= 0)
        return base::err("no icon can be " + std::to_string(width) + "x" + std::to_string(height));
    if (group.empty()) return base::err("the icon group holds no image");

    const int wanted = std::max(width, height);
    base::GObjectPtr<GdkPixbuf> best;
    int best_side = 0;
    for (std::span<const std::uint8_t> png : group) {
        auto decoded = decode_pixbuf("png", png);
        if (!decoded) return base::err(std::move(decoded).error());
        base::GObjectPtr<GdkPixbuf> candidate = std::move(decoded).value();
        const int side = std::max(gdk_pixbuf_get_width(candidate.get()), gdk_pixbuf_get_height(candidate.get()));
        const bool better = !best || (side >= wanted ? (best_side < wanted || side < best_side) : side > best_side);
        if (better) {
            best = std::move(candidate);
            best_side = side;
        }
    }
    if (gdk_pixbuf_get_width(best.get()) != width || gdk_pixbuf_get_height(best.get()) != height) {
        base::GObjectPtr<GdkPixbuf> scaled =
            base::adopt_gobject(gdk_pixbuf_scale_simple(best.get(), width, height, GDK_INTERP_HYPER));
        if (!scaled)
            return base::err("the icon image could not be scaled to " + std::to_string(width) + "x" +
                             std::to_string(height));
        best = std::move(scaled);
    }
    return pixbuf_to_image(best.get());
}

std::optional<base::Image> load_default_window_icon(IconGroup group) {
    auto icon = load_icon(group, system_icon_size());
    if (!icon) {
        // Logged only when the shell's messages are switched on (G_MESSAGES_DEBUG), and
        // never at a level that G_DEBUG=fatal-warnings turns into an abort.
        g_info("%s%s", std::string(kDefaultIconWarning).c_str(), icon.error().c_str());
        return std::nullopt;
    }
    return std::move(icon).value();
}

}  // namespace shell
