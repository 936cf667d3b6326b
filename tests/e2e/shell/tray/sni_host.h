/*
 * Runs a StatusNotifierWatcher on the session bus and acts as the host that reads and drives the
 * item which registers with it. start() exports the watcher object and owns the watcher's
 * well-known name, turning the main loop until the name is held. The vtable callbacks then record
 * the bus name of the registering item, and item_property() and call_menu() send synchronous calls
 * to that name. show_item() and clicked() turn GTK button releases on the drawn picture into
 * asynchronous item calls. Every wait goes through spin_until(), so the default GLib main context
 * must be the one that dispatches this connection.
 */
#pragma once
// A StatusNotifierWatcher and host of the test's own on the private session bus. It draws
// the item's picture in a window of its own and, like a real panel, turns real clicks on
// it into Activate, ContextMenu and SecondaryActivate calls.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

namespace sni_test {

using namespace std::chrono_literals;

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// Turns the loop until the condition holds or the time is up.
template <typename F>
bool spin_until(F condition, std::chrono::milliseconds timeout = 10s) {
    // The deadline is checked only while the condition is false, so a condition that already holds
    // returns true without turning the loop at all.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Dispatches everything pending without blocking, then sleeps 5 ms so that polling does
        // not spin the CPU while waiting on another process.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(5000);
    }
    return true;
}

// Owns the bus connection, the parsed watcher interface, the object registration, the name
// ownership and the optional click window; the destructor releases them in reverse.
class Host {
public:
    Host() {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    }
    ~Host() {
        // stop() comes first so the name and the object are given up while the connection is still
        // referenced.
        stop();
        if (window_) gtk_widget_destroy(window_);
        g_dbus_node_info_unref(info_);
        g_object_unref(bus_);
    }

    // The watcher comes up with this host already registered.
    bool start() {
        // Static because GDBus keeps the vtable pointer for as long as the object stays
        // registered. There is no set_property, which suits all three properties being read-only.
        static const GDBusInterfaceVTable vtable{call, property, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable,
                                                          this, nullptr, nullptr);
        // Cleared so that a restart after stop() waits for a fresh name acquisition rather than
        // the previous one.
        owned_ = false;
        own_id_ = g_bus_own_name_on_connection(
            bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<Host*>(self)->owned_ = true; }, nullptr,
            this, nullptr);
        // Gives up after the default 10 s if the name is never acquired; no name-lost handler is
        // set.
        return spin_until([&] { return owned_; });
    }
    void stop() {
        // An id of 0 means nothing is held, which lets stop() run twice (once from a test, once
        // from the destructor).
        if (own_id_) g_bus_unown_name(own_id_);
        if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
        own_id_ = registration_ = 0;
        // Forgetting the item means a later start() only sees it again once it re-registers.
        item_.clear();
    }

    const std::string& item() const { return item_; }

    // Fetches one org.kde.StatusNotifierItem property with Properties.Get and unwraps the "(v)"
    // reply. The caller owns the returned value; nullptr on any failed call, including the 5 s
    // timeout.
    GVariant* item_property(const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(bus_, item_.c_str(), "/StatusNotifierItem",
                                                      "org.freedesktop.DBus.Properties", "Get",
                                                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    // Calls a com.canonical.dbusmenu method on /MenuBar of the registered item. The reply is
    // type-checked against reply_type, and the caller owns it (nullptr on failure).
    GVariant* call_menu(const char* method, GVariant* args, const char* reply_type) {
        return g_dbus_connection_call_sync(bus_, item_.c_str(), "/MenuBar", "com.canonical.dbusmenu", method, args,
                                           G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

    // Draws the item's pixmap, as a panel would, in a window that answers real clicks.
    bool show_item(GVariant* pixmaps) {
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        // Accepts exactly one pixmap; any other count is treated as failure.
        if (g_variant_n_children(pixmaps) != 1) return false;
        g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
        gsize n = 0;
        const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
        std::vector<guint8> rgba(n);
        // The item's pixels arrive as ARGB, while GdkPixbuf wants RGBA, so each 4-byte pixel
        // rotates its alpha to the end. For example, {ff,20,c0,40} becomes {20,c0,40,ff}.
        for (gsize i = 0; i + 3 < n; i += 4) {
            rgba[i] = argb[i + 1];
            rgba[i + 1] = argb[i + 2];
            rgba[i + 2] = argb[i + 3];
            rgba[i + 3] = argb[i];
        }
        g_variant_unref(bytes);
        // The pixbuf borrows rgba without copying, so it must be released before rgba goes out of
        // scope. The rowstride is w * 4 bytes.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4, nullptr, nullptr);
        // Scaling produces a new pixbuf that owns its pixels, so the borrowed one can be dropped
        // at once. Nearest-neighbour keeps a single-colour picture single-coloured at 32×32.
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, 32, 32, GDK_INTERP_NEAREST);
        g_object_unref(pixbuf);

        // A popup window is not placed by a window manager, so the move to (200, 200) takes
        // effect.
        window_ = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_move(GTK_WINDOW(window_), 200, 200);
        // The image has no window of its own to receive button events; the event box gives the
        // picture one.
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(scaled));
        g_object_unref(scaled);
        gtk_container_add(GTK_CONTAINER(window_), box);
        g_signal_connect(box, "button-release-event", G_CALLBACK(clicked), this);
        gtk_widget_show_all(window_);
        // Returns once the window is on screen, so a following centre() reads a real origin.
        return spin_until([&] { return gtk_widget_get_mapped(window_); });
    }
    // Gives the screen point in the middle of the 32×32 picture. For example, an origin at (200,
    // 200) gives (216, 216).
    void centre(int& x, int& y) const {
        gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
        x += 16;
        y += 16;
    }

private:
    // Button 1 maps to Activate, button 3 to ContextMenu, and any other button (such as the middle
    // one) to SecondaryActivate. The pointer's root coordinates are passed, truncated to ints. The
    // call is asynchronous, and returning TRUE ends handling of the release.
    static gboolean clicked(GtkWidget*, GdkEventButton* e, gpointer data) {
        auto* self = static_cast<Host*>(data);
        const char* method = e->button == 1 ? "Activate" : e->button == 3 ? "ContextMenu" : "SecondaryActivate";
        g_dbus_connection_call(self->bus_, self->item_.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                               method, g_variant_new("(ii)", int(e->x_root), int(e->y_root)), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
        return TRUE;
    }

    static void call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Host*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // A service argument that starts with '/' is an object path rather than a bus name, so
            // the caller's unique name is kept instead. The signal still carries the argument as
            // given.
            self->item_ = service[0] == '/' ? sender : service;
            g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
        }
        // Every method, including RegisterStatusNotifierHost, gets an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer data) {
        auto* self = static_cast<Host*>(data);
        // Always reports a registered host, which is this object itself.
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // Any other property name falls through to the item list. That list has zero entries
        // before registration and one entry after it.
        const gchar* items[] = {self->item_.c_str(), nullptr};
        return g_variant_new_strv(items, self->item_.empty() ? 0 : 1);
    }

    // Connection from the synchronous session-bus lookup made in the constructor.
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    // Object registration id; 0 when the watcher is not exported.
    guint registration_ = 0;
    guint own_id_ = 0;
    bool owned_ = false;
    // Bus name of the registered item; empty until RegisterStatusNotifierItem arrives, and again
    // after stop().
    std::string item_;
    // Set only by show_item(); the destructor destroys it.
    GtkWidget* window_ = nullptr;
};

}  // namespace sni_test
