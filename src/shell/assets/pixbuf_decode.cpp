/*
 * Wraps gdk-pixbuf: decodes encoded bytes with a loader of a named type, copies a pixbuf's pixels
 * into a tightly packed RGBA image, and wraps an RGBA image back into a pixbuf. GObjects and
 * GErrors are owned through the base smart pointers, and each failure becomes a string taken from
 * the GError when there is one.
 */
#include "shell/assets/pixbuf_decode.h"

#include <cstring>
#include <string>

namespace shell {

base::Result<base::GObjectPtr<GdkPixbuf>> decode_pixbuf(const char* type, std::span<const std::uint8_t> bytes) {
    GError* raw = nullptr;
    base::GObjectPtr<GdkPixbufLoader> loader = base::adopt_gobject(gdk_pixbuf_loader_new_with_type(type, &raw));
    base::GErrorPtr error(raw);
    if (!loader) return base::err(std::string(error ? error->message : "no decoder"));
    // A GError out-parameter must point to null before each call, so `raw` is cleared once its
    // error is adopted.
    raw = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
    error.reset(raw);
    raw = nullptr;
    // A failed write leaves the loader open; closing it quietly keeps GdkPixbuf from warning.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
    if (written) error.reset(raw);
    if (!written || !closed) return base::err(std::string(error ? error->message : "the data could not be decoded"));
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return base::err(std::string("no picture in the data"));
    // The loader owns the pixbuf it hands out, so a reference is taken before the loader is
    // released on return.
    return base::GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

base::Result<base::Image> pixbuf_to_image(GdkPixbuf* pixbuf) {
    // With substitution off, a source without alpha gains an opaque alpha channel; one that has
    // alpha is copied.
    base::GObjectPtr<GdkPixbuf> rgba = base::adopt_gobject(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4)
        return base::err(std::string("unsupported pixel layout"));
    const int width = gdk_pixbuf_get_width(rgba.get());
    const int height = gdk_pixbuf_get_height(rgba.get());
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    base::Image image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // A packed row is width × 4 bytes, while the pixbuf's stride may be larger; copying row by row
    // drops that padding (width 3: 12 bytes copied out of each stride).
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    for (int y = 0; y < height; ++y)
        std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * row, pixels + static_cast<std::size_t>(y) * stride, row);
    return image;
}

base::GObjectPtr<GdkPixbuf> image_to_pixbuf(const base::Image& image) {
    if (!image.usable()) return {};
    // g_bytes_new copies the pixels, so the pixbuf does not depend on `image` staying alive; its
    // rowstride is width × 4 to match the packed rows.
    base::GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    return base::adopt_gobject(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         static_cast<int>(image.width), static_cast<int>(image.height),
                                                         static_cast<int>(image.width) * 4));
}

}  // namespace shell
