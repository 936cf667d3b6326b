// The StatusNotifierItem face: the item and its menu exported over the session bus, and
// the watch on org.kde.StatusNotifierWatcher that decides whether it is used.

#include "shell/tray/sni_format.h"
#include "shell/tray/tray_impl.h"

#include <unistd.h>

#include <atomic>

namespace shell {

namespace {

// The well-known name, object path and interface of the watcher that items register with and whose
// host signals are followed.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// Because the paths are fixed, one connection can export only one item at a time; a second export
// finds them taken.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// The item interface comes first and the menu interface second; sni_export takes them by those
// indexes.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)xml";

// Parsed once, on first use, and kept for the life of the process.
GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info;
}

// The "&s" form borrows each string from the variant, so each is copied into the result before the
// caller releases the array.
std::vector<std::string> strings_of(GVariant* as) {
    std::vector<std::string> out;
    GVariantIter iter;
    const gchar* s = nullptr;
    g_variant_iter_init(&iter, as);
    while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
    return out;
}

// A process-wide atomic counter, so two items of one process, or a re-export of the same one, take
// distinct bus names.
std::atomic<int> next_item_number{1};

}  // namespace

// GDBus and GIO callbacks that take the Impl as user data; as a friend, it reads and sets the
// Impl's state and calls its private steps.
struct SniCallbacks {
    using Impl = TrayIcon::Impl;

    // Trampolines that turn the user data back into a call on the Impl.
    static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<Impl*>(data)->sni_item_call(method, parameters, invocation);
    }
    // A null answer becomes an UnknownProperty error, which GDBus returns to the caller.
    static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer data) {
        GVariant* v = static_cast<Impl*>(data)->sni_item_property(name);
        if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return v;
    }
    static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<Impl*>(data)->sni_menu_call(method, parameters, invocation);
    }
    static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer data) {
        GVariant* v = static_cast<Impl*>(data)->sni_menu_property(name);
        if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return v;
    }

    // A watcher appearing clears an earlier refusal and asks whether a host is registered; the
    // decision waits for that answer.
    static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto& self = *static_cast<Impl*>(data);
        self.watcher_present_ = true;
        self.sni_refused_ = false;
        self.sni_read_host_registered();
    }
    // GDBus also calls this at start when no one owns the watcher name, which is how a bus without
    // a watcher still gets decided: answered, with no host.
    static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto& self = *static_cast<Impl*>(data);
        self.watcher_present_ = false;
        self.host_registered_ = false;
        self.watcher_answered_ = true;
        self.choose();
    }
    static void host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                            gpointer data) {
        auto& self = *static_cast<Impl*>(data);
        // A registration signal settles the question at once, without a round trip.
        if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
            self.host_registered_ = true;
            self.watcher_answered_ = true;
            self.choose();
        } else {
            // Another host may still be there: ask.
            self.sni_read_host_registered();
        }
    }
    static void host_registered_read(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        base::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        base::GErrorPtr owned(error);
        // A cancelled call means the Impl may already be gone, so self is not touched.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto& self = *static_cast<Impl*>(data);
        // Any other failure still counts as an answer, with no host, so choose() can move on.
        bool registered = false;
        if (reply) {
            GVariant* inner = nullptr;
            g_variant_get(reply.get(), "(v)", &inner);
            base::GVariantPtr value(inner);
            // A reply that is not a boolean counts as no host.
            registered = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
        }
        self.host_registered_ = registered;
        self.watcher_answered_ = true;
        self.choose();
    }
    // The well-known name is ours, so the item registers under it.
    static void name_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto& self = *static_cast<Impl*>(data);
        self.sni_name_owned_ = self.sni_name_settled_ = true;
        self.sni_register_with_watcher();
    }
    // With DO_NOT_QUEUE, a refused name is reported here. Only the first report settles it, and a
    // later loss is ignored. The item then registers under the connection's unique name.
    static void name_lost(GDBusConnection*, const gchar*, gpointer data) {
        auto& self = *static_cast<Impl*>(data);
        if (self.sni_name_settled_) return;
        self.sni_name_settled_ = true;
        self.sni_register_with_watcher();
    }
    static void item_registered(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        base::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
        base::GErrorPtr owned(error);
        // Success needs nothing, and a cancelled call may outlive the Impl, so both return before
        // self is used.
        if (!error || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        // A watcher that will not take the item leaves XEmbed as the way to be seen.
        auto& self = *static_cast<Impl*>(data);
        self.sni_refused_ = true;
        self.choose();
    }
};

// Host signals are subscribed before the name watch starts and are matched on the watcher's name
// and path. Every callback gets this with no destroy notify, so sni_stop must undo them.
void TrayIcon::Impl::sni_start() {
    host_registered_sub_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kWatcherName, kWatcherInterface, "StatusNotifierHostRegistered", kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, SniCallbacks::host_signal, this, nullptr);
    host_unregistered_sub_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kWatcherName, kWatcherInterface, "StatusNotifierHostUnregistered", kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, SniCallbacks::host_signal, this, nullptr);
    watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               SniCallbacks::watcher_appeared, SniCallbacks::watcher_vanished, this,
                                               nullptr);
}

void TrayIcon::Impl::sni_stop() {
    // Without a bus, nothing was started or exported.
    if (!bus_) return;
    sni_unexport();
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (host_registered_sub_) g_dbus_connection_signal_unsubscribe(bus_.get(), host_registered_sub_);
    if (host_unregistered_sub_) g_dbus_connection_signal_unsubscribe(bus_.get(), host_unregistered_sub_);
    // Zeroed ids make a second call a no-op.
    watch_id_ = host_registered_sub_ = host_unregistered_sub_ = 0;
}

// Reads the watcher's IsStatusNotifierHostRegistered through Properties.Get with a 5 s timeout;
// cancellable_ lets the destructor abandon the call.
void TrayIcon::Impl::sni_read_host_registered() {
    // Asynchronous throughout: a watcher may be calling us back while we wait.
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_.get(),
                           SniCallbacks::host_registered_read, this);
    if (backend_ == Backend::StatusNotifierItem) sni_register_with_watcher();  // a new watcher forgot us
}

void TrayIcon::Impl::sni_export() {
    // When already exported, the objects and name stay as they are and only the registration is
    // repeated, for example for a watcher that replaced an earlier one.
    if (sni_exported_) {
        sni_register_with_watcher();
        return;
    }
    GDBusNodeInfo* info = introspection();
    // Static, so the vtables outlive every registration that points at them.
    static const GDBusInterfaceVTable item_vtable{SniCallbacks::item_call, SniCallbacks::item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable{SniCallbacks::menu_call, SniCallbacks::menu_property, nullptr, {}};
    GError* error = nullptr;
    // The objects get this as user data with no destroy notify; sni_unexport unregisters them
    // before the Impl goes.
    item_registration_ = g_dbus_connection_register_object(bus_.get(), kItemPath, info->interfaces[0], &item_vtable,
                                                           this, nullptr, &error);
    base::GErrorPtr item_error(error);
    error = nullptr;
    menu_registration_ = g_dbus_connection_register_object(bus_.get(), kMenuPath, info->interfaces[1], &menu_vtable,
                                                           this, nullptr, &error);
    base::GErrorPtr menu_error(error);
    // If either path fails, both are undone. backend_ is set directly because choose() already
    // recorded StatusNotifierItem, and sni_refused_ keeps later choose() calls on XEmbed.
    if (!item_registration_ || !menu_registration_) {
        // Another tray of this process holds the paths; stay visible the other way.
        sni_unexport();
        sni_refused_ = true;
        backend_ = Backend::XEmbed;
        xembed_set_shown(true);
        return;
    }
    // For example, process 4321 on its third export takes org.kde.StatusNotifierItem-4321-3.
    sni_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(next_item_number++);
    // The name counts as neither owned nor settled until a name callback reports it.
    sni_name_owned_ = false;
    sni_exported_ = true;
    // Registered once the name is ours (or, failing that, under the unique name).
    own_id_ = g_bus_own_name_on_connection(bus_.get(), sni_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                           SniCallbacks::name_acquired, SniCallbacks::name_lost, this, nullptr);
}

void TrayIcon::Impl::sni_register_with_watcher() {
    // Nothing is sent before export, or before the name is granted or refused; name_acquired and
    // name_lost call this again at that point.
    if (!sni_exported_ || !sni_name_settled_) return;
    const char* unique = g_dbus_connection_get_unique_name(bus_.get());
    // Uses the well-known name when owned, otherwise the unique name; the well-known one also
    // serves if the connection reports no unique name.
    const char* name = sni_name_owned_ || !unique ? sni_name_.c_str() : unique;
    // No reply type is given, so any reply passes; item_registered looks only at errors, with a 5
    // s timeout.
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_.get(),
                           SniCallbacks::item_registered, this);
}

void TrayIcon::Impl::sni_unexport() {
    // Every id is zeroed and every flag reset, so a later sni_export registers afresh under a new
    // name number. With no bus, all ids are already zero.
    if (item_registration_) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
    if (menu_registration_) g_dbus_connection_unregister_object(bus_.get(), menu_registration_);
    if (own_id_) g_bus_unown_name(own_id_);
    item_registration_ = menu_registration_ = own_id_ = 0;
    sni_exported_ = sni_name_owned_ = sni_name_settled_ = false;
}

GVariant* TrayIcon::Impl::sni_item_property(const char* name) const {
    const std::string n = name;
    // The title falls back to the id: a tooltip of "" and an id of "mail" give the Title "mail".
    const std::string& title = settings_.tooltip.empty() ? settings_.id : settings_.tooltip;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(settings_.id.c_str());
    if (n == "Title") return g_variant_new_string(title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    // The picture is offered only as a pixmap; every icon-name property is empty, and the overlay
    // and attention pixmaps carry no picture.
    if (n == "IconPixmap") return sni::icon_pixmap(settings_.picture);
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return sni::icon_pixmap(std::nullopt);
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName")
        return g_variant_new_string("");
    if (n == "ToolTip") return sni::tool_tip(settings_.tooltip);
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    // Unknown names return null, which item_property turns into an error.
    return nullptr;
}

void TrayIcon::Impl::sni_item_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string m = method;
    gint32 x = 0, y = 0;
    // Only these three methods carry coordinates; Scroll's arguments are never read.
    if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") g_variant_get(parameters, "(ii)", &x, &y);
    // Answer first: a host may wait for the reply before it lets go of the pointer.
    g_dbus_method_invocation_return_value(invocation, nullptr);

    // SecondaryActivate maps to Middle; Scroll posts nothing.
    MouseButton button;
    if (m == "Activate") button = MouseButton::Left;
    else if (m == "SecondaryActivate") button = MouseButton::Middle;
    else if (m == "ContextMenu") button = MouseButton::Right;
    else return;  // Scroll

    // The host saw the whole click; report it as a press and a release.
    TrayIconEvent e;
    e.kind = TrayIconEvent::Kind::Click;
    // The position is the x and y the host sent; no icon rectangle is known here.
    e.position = {double(x), double(y)};
    e.button = button;
    e.button_state = MouseButtonState::Down;
    post_icon_event(e);
    e.button_state = MouseButtonState::Up;
    post_icon_event(e);
    // ContextMenu always opens the menu, Activate only with show_menu_on_left_click, and
    // SecondaryActivate never; an empty menu stays closed.
    if (button == MouseButton::Right || (button == MouseButton::Left && settings_.show_menu_on_left_click))
        popup_menu_at_pointer();
}

GVariant* TrayIcon::Impl::sni_menu_property(const char* name) const {
    const std::string n = name;
    // Fixed answers for the four declared menu properties; any other name yields null.
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

void TrayIcon::Impl::sni_menu_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string m = method;
    const auto& items = settings_.menu;
    // Malformed requests and unknown ids get an InvalidArgs error, and the handler returns right
    // after replying.
    auto invalid = [&](const char* what) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "%s", what);
    };
    if (m == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names_v = nullptr;
        // The "@as" form keeps the names as one array variant, owned by names_owned.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names_v);
        base::GVariantPtr names_owned(names_v);
        // The requested property names filter what each item reports; the revision sent back is
        // menu_revision_.
        GVariant* layout = sni::layout(items, parent, depth, strings_of(names_v));
        if (!layout) return invalid("unknown menu item");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", menu_revision_, layout));
    } else if (m == "GetGroupProperties") {
        GVariant* ids_v = nullptr;
        GVariant* names_v = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids_v, &names_v);
        base::GVariantPtr ids_owned(ids_v), names_owned(names_v);
        const auto names = strings_of(names_v);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        auto add = [&](gint32 id) {
            // Ids with no tray item, the root 0 among them, are skipped without an error.
            if (const TrayMenuItem* item = sni::item_for(items, id))
                g_variant_builder_add(&out, "(i@a{sv})", id, sni::item_properties(*item, names));
        };
        // An empty id list asks for every item: with three items, that means ids 1, 2 and 3.
        if (g_variant_n_children(ids_v) == 0) {
            for (std::size_t i = 0; i < items.size(); ++i) add(static_cast<gint32>(i + 1));
        } else {
            gsize n = 0;
            // ai is a fixed-size array, so the ids are read in place without copying.
            const gint32* ids = static_cast<const gint32*>(g_variant_get_fixed_array(ids_v, &n, sizeof(gint32)));
            for (gsize i = 0; i < n; ++i) add(ids[i]);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        const TrayMenuItem* item = sni::item_for(items, id);
        if (!item) return invalid("unknown menu item");
        // Only the one requested property is built; ref_sink takes ownership whether or not the
        // result is floating.
        base::GVariantPtr props(g_variant_ref_sink(sni::item_properties(*item, {name})));
        GVariant* value = g_variant_lookup_value(props.get(), name, nullptr);
        // A property that item_properties does not produce for this item is an invalid argument.
        if (!value) return invalid("unknown property");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        // The reply took its own reference, so the one from g_variant_lookup_value is released.
        g_variant_unref(value);
    } else if (m == "Event" || m == "EventGroup") {
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // An unknown id other than the root 0 is collected as an error. Only a "clicked" on an
        // enabled item posts its id; every other event is accepted and ignored.
        auto event = [&](gint32 id, const gchar* kind) {
            const TrayMenuItem* item = sni::item_for(items, id);
            if (!item && id != 0) {
                g_variant_builder_add(&errors, "i", id);
                return;
            }
            if (item && item->enabled && g_strcmp0(kind, "clicked") == 0) post_menu_event(item->id);
        };
        if (m == "Event") {
            gint32 id = 0;
            const gchar* kind = nullptr;
            // Passing null for the data and timestamp skips them.
            g_variant_get(parameters, "(i&svu)", &id, &kind, nullptr, nullptr);
            event(id, kind);
            // Event has no out arguments, so the collected error list is discarded.
            g_variant_builder_clear(&errors);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            GVariantIter* iter = nullptr;
            g_variant_get(parameters, "(a(isvu))", &iter);
            gint32 id = 0;
            const gchar* kind = nullptr;
            while (g_variant_iter_next(iter, "(i&svu)", &id, &kind, nullptr, nullptr)) event(id, kind);
            g_variant_iter_free(iter);
            // EventGroup answers with the ids it did not know, for example [7] when a three-item
            // menu is sent id 7.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        }
    } else if (m == "AboutToShow") {
        // The answer is always false: no update is needed before showing.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        // Reports no updates needed and no id errors, whatever ids are given.
        g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@ai [], @ai [])"));
    } else {
        // Any method not handled above gets UnknownMethod.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method %s", method);
    }
}

}  // namespace shell
