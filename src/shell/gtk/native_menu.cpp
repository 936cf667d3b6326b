/*
 * Turns the shell's native menu entries into GTK menu widgets, into a flat list for the tray, and
 * into GTK's accelerator notation. fill_menu and make_item call each other to build submenus to
 * any depth. Each non-submenu item owns a heap Activation tied to its signal connection.
 * Activation does not run the callback inside GTK's signal; it posts the callback to the main
 * loop. flatten walks the same tree depth-first, so tray entries keep the menu's order.
 */
#include "shell/gtk/native_menu.h"

#include <cctype>
#include <memory>
#include <string>

#include "base/glib_ptr.h"
#include "shell/assets/pixbuf_decode.h"
#include "shell/gtk/main_thread.h"

namespace shell::gtk {
namespace {

// What an item's activate handler reads; the signal connection owns it and deletes it through the
// destroy notify when the connection goes.
struct Activation {
    MenuActivated on_activate;
    std::uint64_t key = 0;
};

// Null when the image yields no pixbuf, so the item falls back to its label alone; otherwise the
// icon is scaled to exactly 16x16, whatever its proportions.
GtkWidget* icon_widget(const base::Image& image) {
    base::GObjectPtr<GdkPixbuf> pixbuf = image_to_pixbuf(image);
    if (!pixbuf) return nullptr;
    base::GObjectPtr<GdkPixbuf> small =
        base::adopt_gobject(gdk_pixbuf_scale_simple(pixbuf.get(), 16, 16, GDK_INTERP_BILINEAR));
    return gtk_image_new_from_pixbuf(small.get());
}

GtkWidget* make_item(const NativeMenuItem& item, const MenuActivated& on_activate) {
    using Kind = NativeMenuItem::Kind;
    if (item.kind == Kind::Separator) return gtk_separator_menu_item_new();
    GtkWidget* widget = item.kind == Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    GtkWidget* label = gtk_accel_label_new(item.text.c_str());
    // An underscore in the text is shown as itself rather than marking a mnemonic.
    gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
    if (item.accelerator) {
        guint key = 0;
        GdkModifierType mods{};
        // An unreadable accelerator becomes an empty string, the parse leaves `key` at 0, and the
        // label shows no accelerator.
        gtk_accelerator_parse(gtk_accelerator(*item.accelerator).c_str(), &key, &mods);
        if (key) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
    GtkWidget* image = item.icon ? icon_widget(*item.icon) : nullptr;
    if (image) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(widget), box);
    } else {
        gtk_container_add(GTK_CONTAINER(widget), label);
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind == Kind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
    // Submenu items open their submenu and report no activation, so they return before any handler
    // is connected.
    if (item.kind == Kind::Submenu) {
        GtkWidget* sub = gtk_menu_new();
        fill_menu(GTK_MENU_SHELL(sub), item.items, on_activate);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        return widget;
    }
    // Set up before the signal is connected: setting the check state above must not count.
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            const auto* a = static_cast<Activation*>(data);
            // Key and callback are copied into the posted closure, so it still runs correctly if
            // the item and its Activation are destroyed before the loop gets to it.
            post_to_main([cb = a->on_activate, key = a->key] {
                if (cb) cb(key);
            });
        }),
        new Activation{on_activate, item.key},
        +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    return widget;
}

void flatten(const std::vector<NativeMenuItem>& items, std::vector<TrayMenuItem>& out) {
    for (const auto& item : items) {
        if (item.kind == NativeMenuItem::Kind::Separator) continue;
        if (item.kind == NativeMenuItem::Kind::Submenu) {
            flatten(item.items, out);
            continue;
        }
        out.push_back(TrayMenuItem{std::to_string(item.key), item.text, item.enabled});
    }
}

}  // namespace

void fill_menu(GtkMenuShell* shell, const std::vector<NativeMenuItem>& items, const MenuActivated& on_activate) {
    for (const auto& item : items) {
        GtkWidget* widget = make_item(item, on_activate);
        gtk_menu_shell_append(shell, widget);
        gtk_widget_show_all(widget);
    }
}

std::vector<TrayMenuItem> flat_tray_menu(const std::vector<NativeMenuItem>& items) {
    std::vector<TrayMenuItem> out;
    flatten(items, out);
    return out;
}

std::string gtk_accelerator(std::string_view accelerator) {
    std::vector<std::string> parts;
    std::string_view rest = accelerator;
    while (!rest.empty()) {
        // Searching from index 1 keeps a '+' key: "Ctrl++" splits at 4 into "Ctrl", then the rest
        // "+" has no later '+' and becomes the key.
        const auto plus = rest.find('+', 1);  // a leading '+' is the key itself
        parts.emplace_back(rest.substr(0, plus));
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    }
    if (parts.empty()) return {};
    auto lower = [](std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::string out;
    // Every part but the last must be a known modifier; any other word empties the whole result.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = lower(parts[i]);
        if (m == "shift") out += "<Shift>";
        else if (m == "alt" || m == "option") out += "<Alt>";
        else if (m == "super" || m == "cmd" || m == "command" || m == "meta") out += "<Super>";
        else if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol") out += "<Control>";
        else return {};
    }
    const std::string key = parts.back();
    const std::string k = lower(key);
    // "CmdOrCtrl+Shift+Q" ends as "<Control><Shift>q": a one-character key is lowercased, "KeyQ"
    // gives "q", "Digit5" gives "5", and other names such as "F5" pass through as written.
    if (key.size() == 1) out += k;
    else if (k.size() == 4 && k.starts_with("key")) out += k.substr(3);
    else if (k.size() == 6 && k.starts_with("digit")) out += k.substr(5);
    else if (k == "enter") out += "Return";
    else if (k == "esc") out += "Escape";
    else out += key;
    return out;
}

}  // namespace shell::gtk
