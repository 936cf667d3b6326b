#pragma once
// Owning pointers for GLib and GObject values.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace base {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already holds.
template <typename T>
GObjectPtr<T> adopt_gobject(T* object) { return GObjectPtr<T>(object); }

struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
    void operator()(GError* e) const noexcept {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
    void operator()(GBytes* b) const noexcept {
        if (b) g_bytes_unref(b);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GVariantUnref {
    void operator()(GVariant* v) const noexcept {
        if (v) g_variant_unref(v);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace base

namespace shell {
using base::adopt_gobject;
using base::GBytesPtr;
using base::GCharPtr;
using base::GErrorPtr;
using base::GObjectPtr;
using base::GVariantPtr;
}  // namespace shell
