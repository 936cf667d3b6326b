#pragma once
// Owning pointers for GLib and GObject values.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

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

// Bytes over the container's own buffer (a std::string, a byte vector), which they take
// over: nothing is copied, every byte counts (NULs too), and the container goes with them.
template <typename Container>
GBytesPtr bytes_taking(Container data) {
    auto* owned = new Container(std::move(data));
    return GBytesPtr(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<Container*>(p); }, owned));
}

// Bytes over a container that others may share, of which they hold a share: nothing is copied.
template <typename Container>
GBytesPtr bytes_sharing(std::shared_ptr<const Container> data) {
    using Share = std::shared_ptr<const Container>;
    const auto* bytes = data->data();
    const auto size = data->size();
    return GBytesPtr(g_bytes_new_with_free_func(
        bytes, size, [](gpointer p) { delete static_cast<Share*>(p); }, new Share(std::move(data))));
}

struct GVariantUnref {
    void operator()(GVariant* v) const noexcept {
        if (v) g_variant_unref(v);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// A signal handler whose data is a C++ object: disconnected when the connection goes or is
// replaced, so the handler never runs for an object that is gone. It holds a reference to
// the instance, which therefore still exists then (a disposed instance has dropped its
// handlers already).
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data,
                     GConnectFlags flags = GConnectFlags(0))
        : instance_(G_OBJECT(g_object_ref(instance))),
          id_(g_signal_connect_data(instance, signal, handler, data, nullptr, flags)) {}
    SignalConnection(SignalConnection&& other) noexcept
        : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            instance_ = std::move(other.instance_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    void disconnect() noexcept {
        if (instance_ && id_ && g_signal_handler_is_connected(instance_.get(), id_))
            g_signal_handler_disconnect(instance_.get(), id_);
        id_ = 0;
        instance_.reset();
    }

private:
    GObjectPtr<GObject> instance_;
    gulong id_ = 0;
};

// A source attached to the default main context (a timeout, an idle), removed when this
// goes or is replaced. A source that ends itself (returns G_SOURCE_REMOVE) is let go of
// with release() first.
class SourceId {
public:
    SourceId() = default;
    explicit SourceId(guint id) : id_(id) {}
    SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    SourceId& operator=(SourceId&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;
    ~SourceId() { reset(); }

    void reset() noexcept {
        if (id_) g_source_remove(id_);
        id_ = 0;
    }
    void release() noexcept { id_ = 0; }
    explicit operator bool() const noexcept { return id_ != 0; }

private:
    guint id_ = 0;
};

}  // namespace base
