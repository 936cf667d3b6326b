/*
 * Builds the GVariant values that a StatusNotifierItem tray icon and its dbusmenu exchange over
 * D-Bus: icon pixmaps, the tool tip, the menu layout and item properties. It also picks between
 * that protocol and XEmbed. Menu items form a flat list addressed by dbusmenu ids starting at 1,
 * with 0 as the root, and item_for maps ids to items. The property builders honour a requested
 * list of names, where an empty list means every property.
 */
#include "shell/tray/sni_format.h"

#include <algorithm>

namespace shell::sni {

// Each RGBA pixel is reordered to ARGB: bytes 10, 20, 30, 255 become 255, 10, 20, 30. Without a
// usable picture the array is empty, and a trailing partial pixel stays zero.
GVariant* icon_pixmap(const std::optional<base::Image>& picture) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    if (picture && picture->usable()) {
        const auto& rgba = picture->rgba;
        std::vector<std::uint8_t> argb(rgba.size());
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
            argb[i] = rgba[i + 3];
            argb[i + 1] = rgba[i];
            argb[i + 2] = rgba[i + 1];
            argb[i + 3] = rgba[i + 2];
        }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(picture->width),
                              static_cast<gint32>(picture->height), bytes);
    }
    return g_variant_builder_end(&pixmaps);
}

// The tuple holds icon name, icon pixmaps, title and description, and only the title is filled.
GVariant* tool_tip(const std::string& title) {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
    return g_variant_new("(sa(iiay)ss)", "", &none, title.c_str(), "");
}

// Doubles each underscore, so a label shows it literally rather than as an access-key marker:
// "Save_As" becomes "Save__As".
std::string escape_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '_') out.push_back('_');
        out.push_back(c);
    }
    return out;
}

namespace {

// An empty list of names means the caller asked for all properties.
bool wanted(const std::vector<std::string>& names, std::string_view name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

GVariant* root_properties(const std::vector<std::string>& names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (wanted(names, "children-display")) g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&props);
}

}  // namespace

// Every item is reported as a standard, visible entry; only its label and its enabled state vary.
GVariant* item_properties(const TrayMenuItem& item, const std::vector<std::string>& names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (wanted(names, "type")) g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
    if (wanted(names, "label"))
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(escape_label(item.text).c_str()));
    if (wanted(names, "enabled")) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
    if (wanted(names, "visible")) g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&props);
}

// Parent 0 yields the root with one child per item, ids 1 to items.size(), unless depth is 0,
// which asks for no children. Each child carries an empty child list because the menu has a single
// level. Any other parent yields that item alone with no children, or null for an unknown id after
// clearing the builder that was never ended.
GVariant* layout(const std::vector<TrayMenuItem>& items, int parent, int depth, const std::vector<std::string>& names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (parent == 0) {
        if (depth != 0) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                GVariantBuilder none;
                g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
                g_variant_builder_add(&children, "v",
                                      g_variant_new("(i@a{sv}av)", static_cast<gint32>(i + 1),
                                                    item_properties(items[i], names), &none));
            }
        }
        return g_variant_new("(i@a{sv}av)", 0, root_properties(names), &children);
    }
    const TrayMenuItem* item = item_for(items, parent);
    if (!item) {
        g_variant_builder_clear(&children);
        return nullptr;
    }
    return g_variant_new("(i@a{sv}av)", parent, item_properties(*item, names), &children);
}

// Ids are one-based: with two items, ids 1 and 2 map to items[0] and items[1], while 0, 3 or a
// negative id give null.
const TrayMenuItem* item_for(const std::vector<TrayMenuItem>& items, int dbusmenu_id) {
    if (dbusmenu_id < 1 || static_cast<std::size_t>(dbusmenu_id) > items.size()) return nullptr;
    return &items[static_cast<std::size_t>(dbusmenu_id) - 1];
}

// Uses StatusNotifierItem only when the bus, a watcher and a registered host are all present; if
// any of them is missing it falls back to XEmbed.
TrayIcon::Backend choose_backend(bool bus_available, bool watcher_present, bool host_registered) {
    return bus_available && watcher_present && host_registered ? TrayIcon::Backend::StatusNotifierItem
                                                               : TrayIcon::Backend::XEmbed;
}

}  // namespace shell::sni
