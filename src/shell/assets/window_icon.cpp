#include "shell/assets/window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/glib_ptr.h"

namespace shell {

namespace {

constexpr int kFallbackIconSide = 32;

Result<GObjectPtr<GdkPixbuf>> decode_png(std::span<const std::uint8_t> png) {
    GObjectPtr<GdkPixbufLoader> loader = adopt_gobject(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return err("the PNG loader is not available");
    GError* raw = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw) &&
              gdk_pixbuf_loader_close(loader.get(), &raw);
    GErrorPtr error(raw);
    if (!ok) {
        // A failed write leaves the loader open; closing it quietly keeps GdkPixbuf from warning.
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return err(std::string(error ? error->message : "the icon image does not decode"));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return err("the icon image does not decode");
    return GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

Image to_rgba(GdkPixbuf* pixbuf) {
    GObjectPtr<GdkPixbuf> with_alpha = adopt_gobject(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    Image image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(with_alpha.get()));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(with_alpha.get()));
    const int stride = gdk_pixbuf_get_rowstride(with_alpha.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha.get());
    const std::size_t row = std::size_t(image.width) * 4;
    image.rgba.resize(row * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(image.rgba.data() + y * row, pixels + std::size_t(y) * stride, row);
    return image;
}

}  // namespace

IconSize system_icon_size() {
    int width = 0, height = 0;
    if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &width, &height)) return {};
    return {width, height};
}

Result<Image> load_icon(IconGroup group, IconSize requested) {
    const int width = requested.width > 0 ? requested.width : kFallbackIconSide;
    const int height = requested.height > 0 ? requested.height : kFallbackIconSide;
    if (group.empty()) return err("the icon group holds no image");

    const int wanted = std::max(width, height);
    GObjectPtr<GdkPixbuf> best;
    int best_side = 0;
    for (std::span<const std::uint8_t> png : group) {
        TRY_BIND(candidate, decode_png(png));
        const int side = std::max(gdk_pixbuf_get_width(candidate.get()), gdk_pixbuf_get_height(candidate.get()));
        const bool better = !best || (side >= wanted ? (best_side < wanted || side < best_side) : side > best_side);
        if (better) {
            best = std::move(candidate);
            best_side = side;
        }
    }
    if (gdk_pixbuf_get_width(best.get()) != width || gdk_pixbuf_get_height(best.get()) != height) {
        GObjectPtr<GdkPixbuf> scaled =
            adopt_gobject(gdk_pixbuf_scale_simple(best.get(), width, height, GDK_INTERP_HYPER));
        if (!scaled) return err("the icon image could not be scaled to " + std::to_string(width) + "x" + std::to_string(height));
        best = std::move(scaled);
    }
    return to_rgba(best.get());
}

std::optional<Image> load_default_window_icon(IconGroup group, IconSize system_size) {
    auto icon = load_icon(group, system_size);
    if (!icon) {
        g_warning("%s%s", std::string(kDefaultIconWarning).c_str(), icon.error().c_str());
        return std::nullopt;
    }
    return std::move(icon).value();
}

std::optional<Image> load_default_window_icon(IconGroup group) {
    return load_default_window_icon(group, system_icon_size());
}

}  // namespace shell
