// The XEmbed face: a GtkStatusIcon (deprecated in GTK 3, and still the one XEmbed icon
// GTK has). Presses are reported and swallowed, so that nothing acts on a press; a click
// is acted on at its release, and the menu opens on a right-button release.

#include "shell/tray/tray_impl.h"

#include "shell/assets/pixbuf_decode.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell {

namespace {

std::optional<MouseButton> button_of(guint number) {
    switch (number) {
    case 1: return MouseButton::Left;
    case 2: return MouseButton::Middle;
    case 3: return MouseButton::Right;
    default: return std::nullopt;
    }
}

}  // namespace

struct XembedCallbacks {
    using Impl = TrayIcon::Impl;

    static TrayIconEvent event_at(Impl& self, const GdkEventButton* button) {
        TrayIconEvent e;
        e.position = {button->x_root, button->y_root};
        if (auto rect = self.xembed_geometry()) e.rect = *rect;
        return e;
    }

    static gboolean pressed(GtkStatusIcon*, GdkEventButton* button, gpointer data) {
        auto& self = *static_cast<Impl*>(data);
        auto which = button_of(button->button);
        if (!which) return TRUE;
        TrayIconEvent e = event_at(self, button);
        e.button = *which;
        if (button->type == GDK_2BUTTON_PRESS) {
            e.kind = TrayIconEvent::Kind::DoubleClick;
        } else if (button->type == GDK_BUTTON_PRESS) {
            e.kind = TrayIconEvent::Kind::Click;
            e.button_state = MouseButtonState::Down;
        } else {
            return TRUE;  // triple presses carry nothing more
        }
        self.post_icon_event(std::move(e));
        return TRUE;
    }

    static gboolean released(GtkStatusIcon*, GdkEventButton* button, gpointer data) {
        auto& self = *static_cast<Impl*>(data);
        auto which = button_of(button->button);
        if (!which) return TRUE;
        TrayIconEvent e = event_at(self, button);
        e.kind = TrayIconEvent::Kind::Click;
        e.button = *which;
        e.button_state = MouseButtonState::Up;
        self.post_icon_event(std::move(e));
        if (*which == MouseButton::Right || (*which == MouseButton::Left && self.settings().show_menu_on_left_click))
            self.popup_menu(reinterpret_cast<GdkEvent*>(button));
        return TRUE;
    }

    // The keyboard's menu key on a focused icon.
    static void popup(GtkStatusIcon*, guint, guint, gpointer data) {
        static_cast<Impl*>(data)->popup_menu(nullptr);
    }

    // Emitted from inside size allocation, where a new image would not be laid out:
    // render it in the next turn of the loop.
    static gboolean size_changed(GtkStatusIcon*, gint size, gpointer data) {
        static_cast<Impl*>(data)->xembed_render_later(size);
        return TRUE;
    }
};

void TrayIcon::Impl::xembed_render(int size) {
    if (!status_icon_ || !settings_.picture || size <= 0) return;
    const base::Image& p = *settings_.picture;
    base::GObjectPtr<GdkPixbuf> full = image_to_pixbuf(p);
    if (!full) return;
    base::GObjectPtr<GdkPixbuf> fitted;
    if (static_cast<int>(p.width) != size || static_cast<int>(p.height) != size) {
        // Keep the aspect ratio inside the square the tray offers.
        const double scale = std::min(double(size) / p.width, double(size) / p.height);
        const int w = std::max(1, static_cast<int>(p.width * scale + 0.5));
        const int h = std::max(1, static_cast<int>(p.height * scale + 0.5));
        fitted.reset(gdk_pixbuf_scale_simple(full.get(), w, h, GDK_INTERP_BILINEAR));
    }
    gtk_status_icon_set_from_pixbuf(status_icon_.get(), fitted ? fitted.get() : full.get());
    rendered_size_ = size;
}

void TrayIcon::Impl::xembed_render_later(int size) {
    wanted_size_ = size;
    if (render_source_) return;
    render_source_ = g_idle_add(+[](gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->render_source_ = 0;
        self->xembed_render(self->wanted_size_);
        return gboolean(G_SOURCE_REMOVE);
    }, this);
}

void TrayIcon::Impl::xembed_set_shown(bool shown) {
    if (!shown) {
        if (status_icon_) gtk_status_icon_set_visible(status_icon_.get(), FALSE);
        return;
    }
    if (!status_icon_) {
        // Made visible at once: with GTK 3.24 an icon made hidden, or given a name, makes
        // GDK complain about its tooltip window's updates.
        status_icon_.reset(gtk_status_icon_new());
        GtkStatusIcon* icon = status_icon_.get();
        gtk_status_icon_set_title(icon, settings_.tooltip.empty() ? settings_.id.c_str() : settings_.tooltip.c_str());
        if (!settings_.tooltip.empty()) gtk_status_icon_set_tooltip_text(icon, settings_.tooltip.c_str());
        g_signal_connect(icon, "button-press-event", G_CALLBACK(XembedCallbacks::pressed), this);
        g_signal_connect(icon, "button-release-event", G_CALLBACK(XembedCallbacks::released), this);
        g_signal_connect(icon, "popup-menu", G_CALLBACK(XembedCallbacks::popup), this);
        g_signal_connect(icon, "size-changed", G_CALLBACK(XembedCallbacks::size_changed), this);
        xembed_render(settings_.picture ? static_cast<int>(std::max(settings_.picture->width, settings_.picture->height)) : 0);
    }
    gtk_status_icon_set_visible(status_icon_.get(), TRUE);
}

bool TrayIcon::Impl::xembed_embedded() const {
    return status_icon_ && gtk_status_icon_get_visible(status_icon_.get()) &&
           gtk_status_icon_is_embedded(status_icon_.get());
}

std::optional<TrayRect> TrayIcon::Impl::xembed_geometry() const {
    if (!xembed_embedded()) return std::nullopt;
    GdkRectangle area{};
    if (!gtk_status_icon_get_geometry(status_icon_.get(), nullptr, &area, nullptr)) return std::nullopt;
    return TrayRect{area.x, area.y, static_cast<std::uint32_t>(std::max(0, area.width)),
                    static_cast<std::uint32_t>(std::max(0, area.height))};
}

}  // namespace shell

G_GNUC_END_IGNORE_DEPRECATIONS
