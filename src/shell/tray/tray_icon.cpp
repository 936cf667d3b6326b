// The tray icon: its menu, the way its events reach the handlers, and the choice
// between the StatusNotifierItem and the XEmbed icon.

#include "shell/tray/sni_format.h"
#include "shell/tray/tray_impl.h"

#include <set>

namespace shell {

const char* to_string(TrayIconEvent::Kind kind) {
    switch (kind) {
    case TrayIconEvent::Kind::Click: return "Click";
    case TrayIconEvent::Kind::DoubleClick: return "DoubleClick";
    case TrayIconEvent::Kind::Enter: return "Enter";
    case TrayIconEvent::Kind::Move: return "Move";
    case TrayIconEvent::Kind::Leave: return "Leave";
    }
    return "?";
}
const char* to_string(MouseButton button) {
    switch (button) {
    case MouseButton::Left: return "Left";
    case MouseButton::Right: return "Right";
    case MouseButton::Middle: return "Middle";
    }
    return "?";
}
const char* to_string(MouseButtonState state) { return state == MouseButtonState::Up ? "Up" : "Down"; }

namespace {

// Posts a task to the main loop, dropped when the icon is gone by the time it runs.
void post(const std::shared_ptr<TrayIcon::Impl*>& token, std::function<void(TrayIcon::Impl&)> task) {
    struct Posted {
        std::weak_ptr<TrayIcon::Impl*> token;
        std::function<void(TrayIcon::Impl&)> task;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) {
            auto* posted = static_cast<Posted*>(data);
            // A task runs only while the token exists and still points at an Impl, and
            // G_SOURCE_REMOVE makes it run at most once.
            if (auto alive = posted->token.lock(); alive && *alive) posted->task(**alive);
            return gboolean(G_SOURCE_REMOVE);
        },
        new Posted{token, std::move(task)}, +[](gpointer data) { delete static_cast<Posted*>(data); });
}

}  // namespace

TrayIcon::Impl::Impl(TraySettings settings, TrayMenuHandler on_menu, TrayIconEventHandler on_icon)
    : settings_(std::move(settings)),
      on_menu_(std::move(on_menu)),
      on_icon_(std::move(on_icon)),
      token_(std::make_shared<Impl*>(this)) {
    // After this, readers of settings_.picture, such as the pixmap export, meet a usable image or
    // none.
    if (settings_.picture && !settings_.picture->usable()) settings_.picture.reset();

    GtkWidget* menu = gtk_menu_new();
    // Sinking the floating reference gives menu_ a real one; the destructor destroys the menu.
    g_object_ref_sink(menu);
    menu_.reset(menu);
    for (const auto& item : settings_.menu) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        // The id lives in settings_, which outlives the menu.
        using Target = std::pair<Impl*, const std::string*>;
        // Target pairs this Impl with the item's id and is freed by the destroy notify. Activation
        // only posts the id, so the menu handler runs later from the main loop.
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                auto* target = static_cast<Target*>(data);
                target->first->post_menu_event(*target->second);
            }),
            new Target(this, &item.id), +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
            GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        gtk_widget_show(widget);
    }

    GError* error = nullptr;
    // Without a session bus, bus_ stays null and choose() decides at once instead of waiting for a
    // watcher.
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    base::GErrorPtr owned(error);
    if (bus_) {
        // A bus that goes away must not take the program with it.
        g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
        cancellable_.reset(g_cancellable_new());
        // With a bus, the icon stays Undecided and unseen until a watcher callback answers and
        // calls choose().
        sni_start();
    } else {
        choose();
    }
}

// The token is cleared first so queued tasks drop themselves. Timers and pending D-Bus calls hold
// this raw, so they are removed or cancelled before the bus objects and menu are torn down.
TrayIcon::Impl::~Impl() {
    *token_ = nullptr;
    stop_menu_retry();
    if (render_source_) g_source_remove(render_source_);
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    sni_stop();
    if (status_icon_) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_visible(status_icon_.get(), FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_handlers_disconnect_by_data(status_icon_.get(), this);
    }
    if (menu_) {
        gtk_menu_popdown(GTK_MENU(menu_.get()));
        gtk_widget_destroy(menu_.get());
    }
}

void TrayIcon::Impl::post_icon_event(TrayIconEvent event) {
    // The id lets the registry route the event to the handler kept under it.
    event.id = settings_.id;
    post(token_, [event = std::move(event)](Impl& self) {
        if (self.on_icon_) self.on_icon_(event);
    });
}

void TrayIcon::Impl::post_menu_event(std::string id) {
    post(token_, [id = std::move(id)](Impl& self) {
        if (self.on_menu_) self.on_menu_(id);
    });
}

void TrayIcon::Impl::popup_menu(GdkEvent* trigger) {
    // An empty menu never pops up.
    if (settings_.menu.empty()) return;
    gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), trigger);
}

void TrayIcon::Impl::stop_menu_retry() {
    if (menu_retry_source_) g_source_remove(menu_retry_source_);
    menu_retry_source_ = 0;
}

// With no button event of ours (the host got the click), GTK needs one to place and grab
// the menu: a press on the root window at the pointer, stamped "now", serves.
void TrayIcon::Impl::popup_menu_at_pointer() {
    if (settings_.menu.empty()) return;
    stop_menu_retry();
    // Ten attempts at most: one now, then up to nine more every 100 ms, the last about 900 ms
    // after the click.
    menu_retries_left_ = 10;
    auto attempt = +[](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
        if (pointer) {
            GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
            GdkWindow* root = gdk_get_default_root_window();
            // gdk_event_free releases the event's window, hence the reference; button 3 is the
            // right button.
            event->button.window = GDK_WINDOW(g_object_ref(root));
            event->button.time = GDK_CURRENT_TIME;
            event->button.button = 3;
            gint x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            event->button.x = event->button.x_root = x;
            event->button.y = event->button.y_root = y;
            gdk_event_set_device(event, pointer);
            gtk_menu_popup_at_pointer(GTK_MENU(self->menu_.get()), event);
            gdk_event_free(event);
        }
        // Another client holding the pointer makes the popup give up without a word.
        if (gtk_widget_get_visible(self->menu_.get()) || --self->menu_retries_left_ <= 0) {
            // Zeroing the id first keeps stop_menu_retry from removing a source GLib is already
            // removing.
            self->menu_retry_source_ = 0;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    };
    // The timer holds this raw; stop_menu_retry in the destructor removes it.
    if (attempt(this) == G_SOURCE_CONTINUE) menu_retry_source_ = g_timeout_add(100, attempt, this);
}

// StatusNotifierItem while a watcher with a host takes it; XEmbed otherwise.
void TrayIcon::Impl::choose() {
    Backend want;
    // With a bus but no answer about the watcher yet, neither face is shown.
    if (bus_ && !watcher_answered_) {
        want = Backend::Undecided;
    } else {
        want = sni::choose_backend(bus_ != nullptr, watcher_present_, host_registered_);
        // A refusal keeps XEmbed until a newly appearing watcher clears sni_refused_.
        if (want == Backend::StatusNotifierItem && sni_refused_) want = Backend::XEmbed;
    }
    if (want == backend_) return;
    backend_ = want;
    if (want == Backend::StatusNotifierItem) {
        // Hiding one face before showing the other keeps a single face up; sni_export may itself
        // fall back to XEmbed.
        xembed_set_shown(false);
        sni_export();
    } else if (want == Backend::XEmbed) {
        sni_unexport();
        xembed_set_shown(true);
    }
}

base::Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TraySettings settings, TrayMenuHandler on_menu,
                                                         TrayIconEventHandler on_icon) {
    // These checks run before any toolkit or bus work; for example, the ids open, quit, open fail
    // at the third.
    if (settings.id.empty()) return base::err("a tray icon needs an id");
    std::set<std::string> ids;
    for (const auto& item : settings.menu) {
        if (item.id.empty()) return base::err("a menu item needs an id");
        if (!ids.insert(item.id).second) return base::err("menu item id used twice: " + item.id);
    }
    if (!gdk_display_get_default()) return base::err("no display for a tray icon");
    return std::unique_ptr<TrayIcon>(
        new TrayIcon(std::make_unique<Impl>(std::move(settings), std::move(on_menu), std::move(on_icon))));
}

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;
const std::string& TrayIcon::id() const { return impl_->settings().id; }
TrayIcon::Backend TrayIcon::backend() const { return impl_->backend(); }
bool TrayIcon::embedded() const { return impl_->xembed_embedded(); }
std::optional<TrayRect> TrayIcon::xembed_geometry() const { return impl_->xembed_geometry(); }
std::string TrayIcon::sni_bus_name() const { return impl_->sni_bus_name(); }

TrayRegistry::TrayRegistry() : self_(std::make_shared<TrayRegistry*>(this)) {}
// Clearing the pointer first makes any icon forwarder that still runs skip dispatch while the
// icons are destroyed.
TrayRegistry::~TrayRegistry() {
    *self_ = nullptr;
    icons_.clear();
}

base::Result<void> TrayRegistry::build(TraySettings settings, TrayMenuHandler on_menu, TrayIconEventHandler on_icon) {
    const std::string id = settings.id;
    // The old icon goes first: two icons of one process cannot both be on the bus.
    icons_.erase(id);
    std::weak_ptr<TrayRegistry*> weak = self_;
    // Events reach the handler through dispatch, so set_icon_handler can swap handlers without
    // rebuilding the icon. A registry that is gone is caught through the weak pointer.
    auto icon = TrayIcon::create(std::move(settings), std::move(on_menu), [weak](const TrayIconEvent& e) {
        if (auto r = weak.lock(); r && *r) (*r)->dispatch(e);
    });
    // On failure the earlier icon with this id is already gone, and its handler is left as it was.
    if (!icon) return base::err(std::move(icon).error());
    // A null on_icon keeps any handler already held under this id.
    if (on_icon) set_icon_handler(id, std::move(on_icon));
    icons_[id] = std::move(icon).value();
    return {};
}

void TrayRegistry::set_icon_handler(const std::string& tray_id, TrayIconEventHandler handler) {
    icon_handlers_[tray_id] = std::move(handler);
}

TrayIcon* TrayRegistry::find(const std::string& tray_id) const {
    auto it = icons_.find(tray_id);
    return it == icons_.end() ? nullptr : it->second.get();
}

void TrayRegistry::remove(const std::string& tray_id) {
    // The handler goes with the icon; an unknown id changes nothing.
    icons_.erase(tray_id);
    icon_handlers_.erase(tray_id);
}

// A copy first: the handler may remove the tray it was called for.
void TrayRegistry::dispatch(const TrayIconEvent& event) const {
    auto it = icon_handlers_.find(event.id);
    if (it == icon_handlers_.end()) return;
    const auto handler = it->second;
    handler(event);
}

}  // namespace shell
