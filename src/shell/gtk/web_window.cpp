#include "shell/gtk/web_window.h"

#include "base/glib_ptr.h"
#include "shell/gtk/guards/error_page.h"
#include "shell/gtk/guards/external_links.h"
#include "shell/gtk/guards/frame_guard.h"
#include "shell/gtk/guards/long_addresses.h"
#include "shell/gtk/bridge/uri_scheme.h"
#include "shell/url/origin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace shell::gtk {
namespace {

WebWindow* self_of(gpointer p) { return static_cast<WebWindow*>(p); }

// The window a view shows in, for handlers of the engine's objects that may outlive it.
constexpr const char* kWindowKey = "shell-web-window";

std::string_view text_of(const char* value) { return value ? std::string_view(value) : std::string_view(); }

// Requests of the program's own schemes carry no HTTP headers at all.
std::string_view referrer_of(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    return text_of(headers ? soup_message_headers_get_one(headers, "Referer") : nullptr);
}

int physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

bool settings_dark(GtkSettings* settings) {
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    base::GCharPtr owned(theme);
    if (prefer_dark) return true;
    if (!theme) return false;
    const std::size_t n = std::strlen(theme);
    return (n >= 5 && (g_ascii_strcasecmp(theme + n - 5, "-dark") == 0 || g_ascii_strcasecmp(theme + n - 5, ":dark") == 0));
}

// Whether the key event is `keyval` (a lower-case letter or a function key) with exactly
// `modifiers` held. Letters are also matched by their place on the keyboard, so Ctrl+R
// works with a Cyrillic layout too.
bool is_key(const GdkEventKey* event, guint keyval, GdkModifierType modifiers) {
    constexpr guint kConsidered = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
    if ((event->state & kConsidered) != static_cast<guint>(modifiers)) return false;
    if (gdk_keyval_to_lower(event->keyval) == keyval) return true;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    if (!keymap || !gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count)) return false;
    bool same_place = false;
    for (gint i = 0; i < count; ++i) same_place = same_place || keys[i].keycode == event->hardware_keycode;
    g_free(keys);
    return same_place;
}

// A load that lost the network process fails or ends within half a second here; one still
// going after this hangs.
constexpr guint kLostLoadGraceMs = 3000;

bool is_reload_key(const GdkEventKey* event) {
    return is_key(event, GDK_KEY_F5, GdkModifierType(0)) || is_key(event, GDK_KEY_r, GDK_CONTROL_MASK);
}

}  // namespace

WebWindow::WebWindow(WebKitWebContext* context, WebKitUserContentManager* user_content,
                     const WindowOptions& options, WindowCallbacks callbacks)
    : label_(options.label), callbacks_(std::move(callbacks)), closable_(options.closable),
      drag_drop_(options.drag_drop), start_url_(options.url), top_navigations_(callbacks_.admits_origin) {
    devtools_ = options.devtools;
    // A reference of our own next to the toplevel list's, so the pointer stays valid until
    // the window's destruction is reported.
    window_.reset(GTK_WINDOW(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL))));
    GtkWindow* const window = window_.get();
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(options.width), static_cast<int>(options.height));
    GdkGeometry hints{};
    int hint_mask = 0;
    if (options.min_width || options.min_height) {
        hints.min_width = static_cast<int>(options.min_width.value_or(0));
        hints.min_height = static_cast<int>(options.min_height.value_or(0));
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (options.max_width || options.max_height) {
        hints.max_width = static_cast<int>(options.max_width.value_or(G_MAXSHORT));
        hints.max_height = static_cast<int>(options.max_height.value_or(G_MAXSHORT));
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
    gtk_window_set_resizable(window, options.resizable);
    gtk_window_set_deletable(window, options.closable);
    gtk_window_set_decorated(window, options.decorations);
    gtk_window_set_keep_above(window, options.always_on_top);
    gtk_window_set_keep_below(window, options.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
    gtk_window_set_accept_focus(window, options.focusable);
    gtk_window_set_focus_on_map(window, options.focus && options.focusable);
    if (options.visible_on_all_workspaces) gtk_window_stick(window);
    if (options.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (options.x && options.y) gtk_window_move(window, static_cast<int>(*options.x), static_cast<int>(*options.y));
    if (options.maximized) gtk_window_maximize(window);
    if (options.fullscreen) gtk_window_fullscreen(window);
    if (options.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))))
            gtk_widget_set_visual(GTK_WIDGET(window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", user_content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, options.devtools);
    webkit_settings_set_enable_javascript(settings, !options.javascript_disabled);
    if (!enable_navigation_events(settings))
        g_debug("the top document cannot tell its own navigations: those without a Referer stay refused");
    if (options.user_agent) webkit_settings_set_user_agent(settings, options.user_agent->c_str());
    if (options.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    } else if (options.background) {
        webkit_web_view_set_background_color(view_, &*options.background);
    }
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box_);
    gtk_widget_show(box_);
    connect(webkit_web_view_get_inspector(view_), "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer p) {
                self_of(p)->inspector_open_ = false;
            }));

    connect(window, "delete-event", G_CALLBACK(on_delete));
    connect(window, "destroy", G_CALLBACK(on_destroy));
    connect(window, "configure-event", G_CALLBACK(on_configure));
    connect(window, "focus-in-event", G_CALLBACK(on_focus_in));
    connect(window, "focus-out-event", G_CALLBACK(on_focus_out));
    connect(window, "window-state-event", G_CALLBACK(on_window_state));
    // After the window's own handling: the page sees the key first and may keep it.
    connect(window, "key-press-event", G_CALLBACK(on_key_unhandled), true);
    connect(window, "notify::scale-factor", G_CALLBACK(on_scale));
    // Before anything may stop the press: the hand-overs to the browser count every one.
    connect(view_, "button-press-event", G_CALLBACK(on_real_press));
    connect(window, "key-press-event", G_CALLBACK(on_real_press));
    connect(window, "key-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer p) {
                self_of(p)->held_keys_.released(event->hardware_keycode, event->time);
                return gboolean(FALSE);
            }));
    connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                self_of(p)->held_keys_.forget();
                return gboolean(FALSE);
            }));
    connect(view_, "button-press-event", G_CALLBACK(on_press));
    connect(view_, "button-release-event", G_CALLBACK(on_release));
    connect(view_, "motion-notify-event", G_CALLBACK(on_motion));
    connect(view_, "load-changed", G_CALLBACK(on_load_changed));
    connect(view_, "load-failed", G_CALLBACK(on_load_failed));
    connect(view_, "resource-load-started", G_CALLBACK(on_resource_load_started));
    g_object_set_data(G_OBJECT(view_), kWindowKey, this);
    connect(view_, "drag-motion", G_CALLBACK(on_drag_motion));
    connect(view_, "drag-leave", G_CALLBACK(on_drag_leave));
    connect(view_, "drag-data-received", G_CALLBACK(on_drag_data));
    // window.close() from the page is a close request like any other.
    connect(view_, "close", G_CALLBACK(on_view_close));
    connect(view_, "permission-request", G_CALLBACK(on_permission_request));
    connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
    connect(window, "key-press-event", G_CALLBACK(on_key_dead_view));
    connect(view_, "decide-policy", G_CALLBACK(refuse_long_navigation));
    connect(view_, "decide-policy", G_CALLBACK(on_new_window_policy));
    connect(view_, "create", G_CALLBACK(on_create));
    connect(view_, "decide-policy", G_CALLBACK(on_navigation_policy));
    connect(view_, "user-message-received", G_CALLBACK(on_user_message));
    connect(window, "key-press-event", G_CALLBACK(on_key_off_site));
    login_refusal_ = std::make_unique<LoginRefusal>(view_, [this](const std::string& origin) {
        return !callbacks_.admits_origin || callbacks_.admits_origin(origin);
    });
    settings_ = gtk_settings_get_default();
    if (settings_) {
        connect(settings_, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme));
        connect(settings_, "notify::gtk-theme-name", G_CALLBACK(on_theme));
    }

    gtk_widget_show(GTK_WIDGET(view_));
    if (!options.url.empty()) load_url(options.url);
    if (options.visible) gtk_widget_show(GTK_WIDGET(window));
}

WebWindow::~WebWindow() { destroy(); }

void WebWindow::connect(gpointer instance, const char* signal, GCallback handler, bool after) {
    signals_.emplace_back(instance, signal, handler, this, after ? G_CONNECT_AFTER : GConnectFlags(0));
}

void WebWindow::destroy() {
    crash_page_source_.reset();
    undo_source_.reset();
    lost_load_source_.reset();
    if (popup_) gtk_widget_destroy(popup_.get());
    popup_.reset();
    // on_destroy reports Destroyed and lets go of the window and the handlers.
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
    signals_.clear();
    login_refusal_.reset();
    settings_ = nullptr;
}

void WebWindow::emit(const WindowEventData& event) {
    if (callbacks_.on_event) callbacks_.on_event(event);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = self_of(p);
    if (self->callbacks_.on_close_requested) self->callbacks_.on_close_requested();
    // The shell's close procedure destroys the window itself when the close goes ahead.
    return TRUE;
}

gboolean WebWindow::on_view_close(WebKitWebView*, gpointer p) {
    self_of(p)->request_close();
    return TRUE;
}

// Only notification requests are ours to answer; the engine refuses the others itself.
// The engine names no requesting frame, so the document the view shows decides.
gboolean WebWindow::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer p) {
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
    auto* self = self_of(p);
    const char* uri = webkit_web_view_get_uri(view);
    const std::string address = uri ? uri : "";
    const std::string own = std::string(kContentOrigin) + "/";
    const PageOrigin origin = address.rfind(own, 0) == 0 || address == kContentOrigin ? PageOrigin::own_content()
                                                                                      : PageOrigin::remote(address);
    if (self->callbacks_.allow_notifications && self->callbacks_.allow_notifications(origin))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer p) {
    auto* self = self_of(p);
    if (!self->window_) return;
    // Taken out before the report, whose listener may end this object; they go on return.
    const base::GObjectPtr<GtkWindow> window = std::move(self->window_);
    const std::vector<base::SignalConnection> signals = std::move(self->signals_);
    const base::SignalConnection menu_bar_destroyed = std::move(self->menu_bar_destroyed_);
    self->signals_.clear();
    self->login_refusal_.reset();
    self->crash_page_source_.reset();
    self->lost_load_source_.reset();
    self->undo_source_.reset();
    if (self->view_) g_object_set_data(G_OBJECT(self->view_), kWindowKey, nullptr);
    self->view_ = nullptr;
    self->box_ = nullptr;
    self->menu_bar_ = nullptr;
    WindowEventData event;
    event.kind = WindowEventKind::Destroyed;
    self->emit(event);
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer p) {
    auto* self = self_of(p);
    const double scale = self->scale_factor();
    const Size size{physical(event->width, scale), physical(event->height, scale)};
    int x = 0, y = 0;
    gtk_window_get_position(self->window_.get(), &x, &y);
    const Position position{physical(x, scale), physical(y, scale)};
    const bool first = !self->have_geometry_;
    self->have_geometry_ = true;
    if (first || size.width != self->last_size_.width || size.height != self->last_size_.height) {
        self->last_size_ = size;
        WindowEventData resized;
        resized.kind = WindowEventKind::Resized;
        resized.width = size.width;
        resized.height = size.height;
        self->emit(resized);
    }
    if (first || position.x != self->last_position_.x || position.y != self->last_position_.y) {
        self->last_position_ = position;
        WindowEventData moved;
        moved.kind = WindowEventKind::Moved;
        moved.x = position.x;
        moved.y = position.y;
        self->emit(moved);
    }
    return FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = self_of(p);
    self->focused_ = true;
    WindowEventData event;
    event.kind = WindowEventKind::Focused;
    event.focused = true;
    self->emit(event);
    return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = self_of(p);
    self->focused_ = false;
    WindowEventData event;
    event.kind = WindowEventKind::Focused;
    event.focused = false;
    self->emit(event);
    return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
    // A maximise or restore that keeps the size (or a minimise) still tells the page,
    // which asks for the maximised state on every resize.
    auto* self = self_of(p);
    constexpr auto kShape = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED;
    if (!(event->changed_mask & kShape)) return FALSE;
    WindowEventData resized;
    resized.kind = WindowEventKind::Resized;
    const Size size = self->inner_size();
    resized.width = size.width;
    resized.height = size.height;
    self->emit(resized);
    return FALSE;
}

void WebWindow::on_scale(GObject*, GParamSpec*, gpointer p) {
    auto* self = self_of(p);
    WindowEventData event;
    event.kind = WindowEventKind::ScaleFactorChanged;
    event.scale_factor = self->scale_factor();
    const Size size = self->inner_size();
    event.width = size.width;
    event.height = size.height;
    self->emit(event);
}

void WebWindow::on_theme(GObject*, GParamSpec*, gpointer p) {
    auto* self = self_of(p);
    WindowEventData event;
    event.kind = WindowEventKind::ThemeChanged;
    event.dark = self->dark_theme();
    self->emit(event);
}

gboolean WebWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer p) {
    auto* self = self_of(p);
    if (event->type == GDK_BUTTON_PRESS) {
        self->press_ = Press{true, event->button, event->x_root, event->y_root, event->time};
    }
    self->drag_pending_ = false;
    return FALSE;
}

// The window manager's move takes the pointer, and with it the release: started at the
// press, it would swallow the page's click and double click. So the move begins only
// once the pointer travels with the button held, from where it was pressed.
gboolean WebWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer p) {
    auto* self = self_of(p);
    if (!self->drag_pending_ || !self->press_.down || !self->window_) return FALSE;
    gint threshold = 8;
    g_object_get(gtk_widget_get_settings(widget), "gtk-dnd-drag-threshold", &threshold, nullptr);
    if (std::abs(event->x_root - self->press_.root_x) < threshold &&
        std::abs(event->y_root - self->press_.root_y) < threshold)
        return FALSE;
    self->drag_pending_ = false;
    self->press_.down = false;
    gtk_window_begin_move_drag(self->window_.get(), static_cast<gint>(self->press_.button),
                               static_cast<gint>(self->press_.root_x), static_cast<gint>(self->press_.root_y),
                               event->time);
    return TRUE;
}

gboolean WebWindow::on_release(GtkWidget*, GdkEventButton* event, gpointer p) {
    auto* self = self_of(p);
    if (event->button == self->press_.button) {
        self->press_.down = false;
        self->drag_pending_ = false;
    }
    return FALSE;
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer p) {
    auto* self = self_of(p);
    const char* uri = webkit_web_view_get_uri(view);
    if (load == WEBKIT_LOAD_STARTED) {
        // Follows the error page a crash gave: its own load, then whatever replaces it.
        self->crash_page_source_.reset();
        self->crash_page_.load_started();
        self->lost_load_source_.reset();
        self->load_.started(uri ? uri : "");
        self->top_navigations_.load_started(text_of(uri));
    }
    if (load == WEBKIT_LOAD_REDIRECTED) self->top_navigations_.load_redirected(text_of(uri));
    if (load == WEBKIT_LOAD_COMMITTED) {
        self->load_.committed();
        if (self->top_navigations_.committed(text_of(uri)))
            g_debug("the top document goes back: a document of another origin took it to %s",
                    loggable_address(text_of(uri)).c_str());
    }
    // The load has its network process by now, a new one after a crash too.
    if (load == WEBKIT_LOAD_STARTED || load == WEBKIT_LOAD_COMMITTED) self->network_watch_.look();
    if (self->callbacks_.on_page_load) {
        // A failed load also ends in FINISHED, after load-failed.
        if (load == WEBKIT_LOAD_STARTED) self->callbacks_.on_page_load(LoadStage::Started, uri ? uri : "");
        if (load == WEBKIT_LOAD_COMMITTED) self->callbacks_.on_page_load(LoadStage::Committed, uri ? uri : "");
        if (load == WEBKIT_LOAD_FINISHED) self->callbacks_.on_page_load(LoadStage::Finished, uri ? uri : "");
    }
    // The engine may end a load that lost its network process, without the scripts it was
    // fetching, before the process's end reaches the watch: a page that never came whole.
    if (load == WEBKIT_LOAD_FINISHED && !self->load_.lost() && self->network_watch_.take_ended()) self->load_.lose();
    if (load == WEBKIT_LOAD_FINISHED && self->load_.lost()) self->recover_lost_load();
    // Once the engine is done with the refused load: a way back asked for before is lost.
    if (load == WEBKIT_LOAD_FINISHED && self->top_navigations_.undoing() && !self->undo_source_) {
        self->undo_source_ = base::SourceId(g_idle_add(+[](gpointer p) {
            auto* self = self_of(p);
            self->undo_source_.release();
            self->return_to_shown();
            return gboolean(G_SOURCE_REMOVE);
        }, self));
    }
}

// A load no response was judged for (about:blank, a page the history kept) came from a
// document of another origin: back to the document the window showed, through the history
// where it is the entry next to this one (the engine keeps it whole there), else loaded again.
void WebWindow::return_to_shown() {
    const std::string address = top_navigations_.shown();
    if (!view_ || address.empty()) return;
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view_);
    const auto is_shown = [&](WebKitBackForwardListItem* item) {
        return item && address == text_of(webkit_back_forward_list_item_get_uri(item));
    };
    top_navigations_.own_load(address);
    if (is_shown(webkit_back_forward_list_get_back_item(list)))
        webkit_web_view_go_back(view_);
    else if (is_shown(webkit_back_forward_list_get_forward_item(list)))
        webkit_web_view_go_forward(view_);
    else
        webkit_web_view_load_uri(view_, address.c_str());
}

// The frame guard's module tells what the top document itself started (top_navigation.h).
// Only the program's own module sends the view messages; pages cannot.
gboolean WebWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer p) {
    if (g_strcmp0(webkit_user_message_get_name(message), kTopNavigationMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) {
        const gchar* address = nullptr;
        gboolean traversal = FALSE;
        g_variant_get(parameters, "(&sb)", &address, &traversal);
        self_of(p)->top_navigations_.announced(address, traversal);
    }
    return TRUE;
}

// The view's load-failed is the main frame's only. A failed load shows the shell's error
// page in its place, also one that failed after its document was committed: what arrived
// of such a page is no page. Either way the engine's own page is not shown. A load that
// lost the network process is tried again instead, when it ends. A load the site's window
// was not to follow leaves the site in place, not an error page.
gboolean WebWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer p) {
    auto* self = self_of(p);
    // Nobody the window may follow asked for it: the document stays, with no error page.
    if (!self->top_navigations_.failed_load_was_asked()) return TRUE;
    if (error && load_failed_inside_engine(*error)) self->load_.lose();
    if (self->load_.lost()) {
        self->load_.lose(uri ? uri : "");
    } else if (error && load_failure_shows_page(*error)) {
        self->top_navigations_.own_load(uri ? uri : "");
        self->load_.error_page_asked();
        show_load_error(view, uri, *error);
    }
    return TRUE;
}

// A resource the page waits for that fails inside the engine lost the network process: the
// load ends without it, and may end before the process's end reaches the watch.
void WebWindow::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                                         gpointer) {
    if (!webkit_web_view_is_loading(view)) return;
    g_signal_connect_object(resource, "failed", G_CALLBACK(+[](WebKitWebResource*, GError* error, gpointer v) {
        auto* self = static_cast<WebWindow*>(g_object_get_data(G_OBJECT(v), kWindowKey));
        if (!self || !self->view_ || !load_failed_inside_engine(*error)) return;
        if (webkit_web_view_is_loading(self->view_)) self->load_.lose();
    }), view, GConnectFlags(0));
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
    auto* self = self_of(p);
    self->load_.web_process_ended();
    self->lost_load_source_.reset();
    if (self->callbacks_.on_web_process_gone) self->callbacks_.on_web_process_gone();
    // Ended on purpose, through the engine's API: whoever did it decides what comes next.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->view_) return;
    self->recover_from_crash(reason);
}

void WebWindow::recover_from_crash(WebKitWebProcessTerminationReason reason) {
    const char* uri = webkit_web_view_get_uri(view_);
    // A reload goes back to the page last shown: a first load that died has none.
    const bool shown = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_));
    recover(uri && *uri ? uri : start_url_, shown,
            reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "странице не хватило памяти"
                                                               : "процесс страницы аварийно завершился");
}

// A new web process starts with the load, or the error page's.
void WebWindow::recover(const std::string& address, bool reload_view, const char* reason) {
    const bool error_page_died = crash_page_.on_error_page();
    crash_page_.leave();
    const CrashRecovery::Step step = crash_recovery_.on_crash(CrashRecovery::Clock::now(), error_page_died);
    switch (step.action) {
        case CrashRecovery::Action::Reload:
            // Without its web process the engine asks about the reload as a new load.
            top_navigations_.own_load(address);
            if (reload_view) {
                webkit_web_view_reload(view_);
            } else if (!address.empty()) {
                webkit_web_view_load_uri(view_, address.c_str());
            }
            break;
        case CrashRecovery::Action::ShowErrorPage: {
            crash_page_address_ = address;
            crash_page_reason_ = reason;
            if (step.after <= CrashRecovery::Clock::duration::zero()) {
                show_crash_page();
                break;
            }
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(step.after).count();
            crash_page_source_ = base::SourceId(g_timeout_add(static_cast<guint>(ms), +[](gpointer p) {
                auto* self = self_of(p);
                self->crash_page_source_.release();
                self->show_crash_page();
                return gboolean(G_SOURCE_REMOVE);
            }, this));
            break;
        }
    }
}

void WebWindow::on_network_process_gone() {
    if (!view_ || !webkit_web_view_is_loading(view_) || load_.lost()) return;
    load_.lose();
    lost_load_source_ = base::SourceId(g_timeout_add(kLostLoadGraceMs, +[](gpointer p) {
        auto* self = self_of(p);
        self->lost_load_source_.release();
        self->recover_lost_load();
        return gboolean(G_SOURCE_REMOVE);
    }, this));
}

void WebWindow::recover_lost_load() {
    load_.retried();
    lost_load_source_.reset();
    if (!view_) return;
    g_debug("the page's load lost the engine's network process: %s", loggable_address(load_.address()).c_str());
    recover(load_.address().empty() ? start_url_ : load_.address(), false, "сетевой процесс аварийно завершился");
}

void WebWindow::show_crash_page() {
    crash_page_source_.reset();
    if (!view_) return;
    crash_page_.error_page_asked();
    top_navigations_.own_load(crash_page_address_);
    load_.error_page_asked();
    show_error_page(view_, crash_page_address_, crash_page_reason_);
}

// A page asking for a new window: a link with a target gets this decision, window.open
// only `create`. Either way no view is made and this window stays on its page; a web
// address the user asked for goes to the browser. Other decisions are for other handlers.
gboolean WebWindow::on_new_window_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer p) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    self_of(p)->open_in_browser_if_asked(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
    self_of(p)->open_in_browser_if_asked(action);
    return nullptr;
}

void WebWindow::open_in_browser_if_asked(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !window_ || !opens_in_browser(uri, webkit_navigation_action_is_user_gesture(action))) return;
    if (!hand_overs_.take(BrowserHandOvers::Clock::now())) {
        g_debug("%s not handed to the browser: one address per press of the user's, a second apart",
                loggable_address(uri).c_str());
        return;
    }
    open_in_browser(GTK_WIDGET(window_.get()), uri);
}

// The top document's response shows whose the load is (see top_navigation.h). One refused
// during a press of the user's goes to the browser as a new window's address would; posted
// forms do not.
gboolean WebWindow::on_navigation_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer p) {
    auto* self = self_of(p);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        self->top_navigations_.asked(text_of(webkit_uri_request_get_uri(request)), self->load_.live(),
                                     webkit_navigation_action_is_user_gesture(action),
                                     webkit_navigation_action_is_redirect(action));
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const std::string_view address = text_of(webkit_uri_request_get_uri(request));
    const auto refusal = self->top_navigations_.refused_at_response(address, referrer_of(request));
    if (!refusal) return FALSE;
    webkit_policy_decision_ignore(decision);
    g_debug("the top document stays: a document of another origin asked for %s", loggable_address(address).c_str());
    const char* method = webkit_uri_request_get_http_method(request);
    if (refusal->user_gesture && (!method || g_ascii_strcasecmp(method, "GET") == 0) && self->window_ &&
        opens_in_browser(address, true) && self->hand_overs_.take(BrowserHandOvers::Clock::now()))
        open_in_browser(GTK_WIDGET(self->window_.get()), std::string(address));
    return TRUE;
}

// On a page of an origin no grant admits (the site went there itself), F5 and Ctrl+R
// bring the site back, before the page may keep them: its title bar cannot. On the error
// page of such an address they try it again, as its button does.
gboolean WebWindow::on_key_off_site(GtkWidget*, GdkEventKey* event, gpointer p) {
    auto* self = self_of(p);
    if (!self->view_ || self->load_.dead() || self->load_.on_error_page() || self->start_url_.empty() ||
        !is_reload_key(event))
        return FALSE;
    const char* uri = webkit_web_view_get_uri(self->view_);
    if (!uri || self->top_navigations_.admitted(uri)) return FALSE;
    self->load_url(self->start_url_);
    return TRUE;
}

gboolean WebWindow::on_real_press(GtkWidget*, GdkEvent* event, gpointer p) {
    if (!is_real_press(*event)) return FALSE;
    auto* self = self_of(p);
    // A held key's repeats are not presses of the user's.
    if (event->type == GDK_KEY_PRESS && !self->held_keys_.pressed(event->key.hardware_keycode, event->key.time))
        return FALSE;
    self->hand_overs_.pressed();
    // The user reaches for a dead view that waits to show the error page again: now.
    if (self->crash_page_source_) self->show_crash_page();
    return FALSE;
}

// A view without its web process takes every key and answers none: before it does, F5 and
// Ctrl+R load the page again.
gboolean WebWindow::on_key_dead_view(GtkWidget*, GdkEventKey* event, gpointer p) {
    auto* self = self_of(p);
    if (!self->load_.dead() || !is_reload_key(event)) return FALSE;
    self->reload();
    return TRUE;
}

// F5 and Ctrl+R reload, as the browser does, when the page left the key alone; the
// browser's other keys are not offered.
gboolean WebWindow::on_key_unhandled(GtkWidget*, GdkEventKey* event, gpointer p) {
    if (!is_reload_key(event)) return FALSE;
    self_of(p)->reload();
    return TRUE;
}

gboolean WebWindow::on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer p) {
    auto* self = self_of(p);
    if (!self->drag_drop_) return FALSE;
    const double scale = self->scale_factor();
    WindowEventData event;
    event.kind = self->dragging_files_ ? WindowEventKind::DragOver : WindowEventKind::DragEnter;
    self->dragging_files_ = true;
    event.x = physical(x, scale);
    event.y = physical(y, scale);
    self->emit(event);
    return FALSE;  // the engine still handles the drag itself
}

void WebWindow::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer p) {
    auto* self = self_of(p);
    if (!self->drag_drop_ || !self->dragging_files_) return;
    // GTK sends leave before a drop too; the drop follows in drag-data-received.
    self->dragging_files_ = false;
    WindowEventData event;
    event.kind = WindowEventKind::DragLeave;
    self->emit(event);
}

void WebWindow::on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint, gpointer p) {
    auto* self = self_of(p);
    if (!self->drag_drop_ || !data) return;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    WindowEventData event;
    event.kind = WindowEventKind::DragDrop;
    const double scale = self->scale_factor();
    event.x = physical(x, scale);
    event.y = physical(y, scale);
    for (gchar** uri = uris; *uri; ++uri) {
        base::GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
        if (path) event.paths.emplace_back(path.get());
    }
    g_strfreev(uris);
    self->emit(event);
}

void WebWindow::load_url(const std::string& url) {
    // Asked for: whatever replaces an error page a crash gave is no longer that page.
    crash_page_.leave();
    top_navigations_.own_load(url);
    if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

void WebWindow::reload() {
    // Asked for: whatever replaces an error page a crash gave is no longer that page.
    crash_page_.leave();
    if (!view_) return;
    // After a crash of its web process the engine asks about the reload as a new load.
    if (const char* uri = webkit_web_view_get_uri(view_)) top_navigations_.own_load(uri);
    webkit_web_view_reload(view_);
}

bool WebWindow::eval_script(const std::string& script) {
    if (!view_) return false;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
}

void WebWindow::minimize() {
    if (window_.get()) gtk_window_iconify(window_.get());
}
void WebWindow::unminimize() {
    if (window_.get()) gtk_window_deiconify(window_.get());
}
void WebWindow::maximize() {
    if (window_.get()) gtk_window_maximize(window_.get());
}
void WebWindow::unmaximize() {
    if (window_.get()) gtk_window_unmaximize(window_.get());
}
void WebWindow::toggle_maximize() {
    if (!window_) return;
    if (is_maximized()) {
        gtk_window_unmaximize(window_.get());
    } else {
        gtk_window_maximize(window_.get());
    }
}
void WebWindow::show() {
    if (window_.get()) gtk_widget_show(GTK_WIDGET(window_.get()));
}
void WebWindow::hide() {
    if (window_.get()) gtk_widget_hide(GTK_WIDGET(window_.get()));
}
void WebWindow::set_focus() {
    if (window_.get()) gtk_window_present_with_time(window_.get(), GDK_CURRENT_TIME);
}
void WebWindow::center() {
    if (!window_) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0, h = 0;
    gtk_window_get_size(window_.get(), &w, &h);
    gtk_window_move(window_.get(), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}
void WebWindow::set_title(const std::string& title) {
    if (window_.get()) gtk_window_set_title(window_.get(), title.c_str());
}

bool WebWindow::start_dragging() {
    if (!window_ || !press_.down) return false;
    drag_pending_ = true;
    return true;
}

void WebWindow::request_close() {
    if (!window_) return;
    if (callbacks_.on_close_requested) callbacks_.on_close_requested();
}

bool WebWindow::is_maximized() const { return window_ && gtk_window_is_maximized(window_.get()); }

bool WebWindow::is_minimized() const {
    if (!window_) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

bool WebWindow::is_fullscreen() const {
    if (!window_) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

bool WebWindow::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_.get())); }
bool WebWindow::is_focused() const { return window_ && gtk_window_is_active(window_.get()); }
bool WebWindow::is_decorated() const { return window_ && gtk_window_get_decorated(window_.get()); }
bool WebWindow::is_resizable() const { return window_ && gtk_window_get_resizable(window_.get()); }
bool WebWindow::is_closable() const { return window_ && gtk_window_get_deletable(window_.get()); }

double WebWindow::scale_factor() const {
    return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())) : 1.0;
}

Size WebWindow::inner_size() const {
    if (!window_) return {};
    int w = 0, h = 0;
    gtk_window_get_size(window_.get(), &w, &h);
    const double s = scale_factor();
    return {physical(w, s), physical(h, s)};
}

Size WebWindow::outer_size() const {
    if (!window_) return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    if (!gdk) return inner_size();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const double s = scale_factor();
    return {physical(frame.width, s), physical(frame.height, s)};
}

Position WebWindow::inner_position() const {
    if (!window_) return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    const double s = scale_factor();
    return {physical(x, s), physical(y, s)};
}

Position WebWindow::outer_position() const {
    if (!window_) return {};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    if (!gdk) return {};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const double s = scale_factor();
    return {physical(frame.x, s), physical(frame.y, s)};
}

std::string WebWindow::title() const {
    const char* t = window_ ? gtk_window_get_title(window_.get()) : nullptr;
    return t ? t : "";
}

bool WebWindow::is_always_on_top() const {
    if (!window_) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE);
}

bool WebWindow::is_enabled() const { return window_ && gtk_widget_get_sensitive(GTK_WIDGET(window_.get())); }

Position WebWindow::view_position() const {
    if (!window_ || !view_) return {};
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(view_), GTK_WIDGET(window_.get()), 0, 0, &x, &y);
    const double s = scale_factor();
    return {physical(x, s), physical(y, s)};
}

Size WebWindow::view_size() const {
    if (!view_) return {};
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    // Before the first allocation GTK reports 1×1; the window's size is what it will get.
    if (a.width <= 1 && a.height <= 1 && !menu_bar_) return inner_size();
    const double s = scale_factor();
    return {physical(a.width, s), physical(a.height, s)};
}

bool WebWindow::toggle_devtools() {
    if (!view_ || !devtools_) return false;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (inspector_open_) {
        webkit_web_inspector_close(inspector);
        inspector_open_ = false;
    } else {
        webkit_web_inspector_show(inspector);
        inspector_open_ = true;
    }
    return inspector_open_;
}

void WebWindow::set_menu_bar(GtkWidget* menu_bar) {
    if (!box_) return;
    if (menu_bar_) gtk_widget_destroy(menu_bar_);
    menu_bar_ = menu_bar;
    if (!menu_bar_) return;
    menu_bar_destroyed_ = base::SignalConnection(menu_bar_, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer p) {
                                               if (self_of(p)->menu_bar_ == w) self_of(p)->menu_bar_ = nullptr;
                                           }), this);
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar_);
}

void WebWindow::keep_popup(GtkWidget* menu) {
    if (popup_) gtk_widget_destroy(popup_.get());
    g_object_ref_sink(menu);
    popup_.reset(menu);
}

bool WebWindow::dark_theme() const { return settings_ && settings_dark(settings_); }

}  // namespace shell::gtk
