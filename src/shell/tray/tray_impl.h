#pragma once
// The tray icon's insides: one object with an XEmbed face (tray_xembed.cpp) and a
// StatusNotifierItem face (tray_sni.cpp), of which at most one is shown.

#include "base/glib_ptr.h"
#include "shell/tray/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace shell {

class TrayIcon::Impl {
public:
    Impl(TraySettings settings, TrayMenuHandler on_menu, TrayIconEventHandler on_icon);
    ~Impl();

    const TraySettings& settings() const { return settings_; }
    Backend backend() const { return backend_; }

    // Events go through the main loop; a late one finds the icon gone and is dropped.
    void post_icon_event(TrayIconEvent event);
    void post_menu_event(std::string id);

    // Opens the context menu for a toolkit event (XEmbed), or at the pointer with no
    // event of ours to go by (StatusNotifierItem): then retried briefly while another
    // client holds the pointer.
    void popup_menu(GdkEvent* trigger);
    void popup_menu_at_pointer();

    // XEmbed face.
    void xembed_set_shown(bool shown);
    bool xembed_embedded() const;
    std::optional<TrayRect> xembed_geometry() const;

    // StatusNotifierItem face.
    void sni_start();
    void sni_stop();
    std::string sni_bus_name() const { return sni_exported_ ? sni_name_ : std::string(); }

private:
    friend struct SniCallbacks;
    friend struct XembedCallbacks;

    void choose();
    void sni_export();
    void sni_unexport();
    void sni_register_with_watcher();
    void sni_read_host_registered();
    GVariant* sni_item_property(const char* name) const;
    GVariant* sni_menu_property(const char* name) const;
    void sni_item_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void sni_menu_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void xembed_render(int size);
    void xembed_render_later(int size);
    void stop_menu_retry();

    TraySettings settings_;
    TrayMenuHandler on_menu_;
    TrayIconEventHandler on_icon_;
    std::shared_ptr<Impl*> token_;  // cleared on destruction; posted events hold it

    base::GObjectPtr<GtkWidget> menu_;
    guint menu_retry_source_ = 0;
    int menu_retries_left_ = 0;

    Backend backend_ = Backend::Undecided;

    base::GObjectPtr<GtkStatusIcon> status_icon_;
    int rendered_size_ = 0;
    int wanted_size_ = 0;
    guint render_source_ = 0;

    base::GObjectPtr<GDBusConnection> bus_;
    base::GObjectPtr<GCancellable> cancellable_;
    guint watch_id_ = 0;
    guint host_registered_sub_ = 0;
    guint host_unregistered_sub_ = 0;
    bool watcher_present_ = false;
    bool watcher_answered_ = false;
    bool host_registered_ = false;
    bool sni_refused_ = false;  // the watcher refused our item; XEmbed until it changes
    bool sni_exported_ = false;
    guint item_registration_ = 0;
    guint menu_registration_ = 0;
    guint own_id_ = 0;
    std::string sni_name_;
    bool sni_name_owned_ = false;
    bool sni_name_settled_ = false;  // the name was granted or refused
    std::uint32_t menu_revision_ = 1;
};

}  // namespace shell
