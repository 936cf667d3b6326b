#pragma once
// Between pictures and gdk-pixbuf: the one place the shell runs its loaders, and the one
// way an RGBA picture becomes a pixbuf to draw.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>

#include "base/glib_ptr.h"
#include "base/image.h"
#include "base/result.h"

namespace shell {

// Decodes `bytes` with the loader for `type` ("png", "jpeg", "ico", ...). The error is the
// decoder's own text, else "no decoder", "the data could not be decoded" or "no picture in
// the data".
base::Result<base::GObjectPtr<GdkPixbuf>> decode_pixbuf(const char* type, std::span<const std::uint8_t> bytes);

// The pixbuf's pixels as RGBA (opaque when it has no alpha). Error: "unsupported pixel layout".
base::Result<base::Image> pixbuf_to_image(GdkPixbuf* pixbuf);

// A pixbuf holding a copy of `image`; empty when the picture is not usable.
base::GObjectPtr<GdkPixbuf> image_to_pixbuf(const base::Image& image);

}  // namespace shell
