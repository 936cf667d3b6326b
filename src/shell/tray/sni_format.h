#pragma once
// The pure parts of the StatusNotifierItem and com.canonical.dbusmenu exports: how the
// tray's picture, tooltip and menu look on the bus, and which way the icon is shown.

#include "shell/tray/tray.h"

#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

namespace shell::sni {

// a(iiay): one pixmap, ARGB32 in network byte order; empty for no picture.
GVariant* icon_pixmap(const std::optional<base::Image>& picture);
// (sa(iiay)ss): no icon name, no pixmap, the title, no body.
GVariant* tool_tip(const std::string& title);

// dbusmenu labels treat '_' as a mnemonic mark; ours are shown as they are.
std::string escape_label(std::string_view text);

// The menu as dbusmenu items: the root is 0, item i of the menu is i + 1.
GVariant* item_properties(const TrayMenuItem& item, const std::vector<std::string>& names);
GVariant* layout(const std::vector<TrayMenuItem>& items, int parent, int depth,
                 const std::vector<std::string>& names);
// The tray item id behind a dbusmenu id, or null for the root and unknown ids.
const TrayMenuItem* item_for(const std::vector<TrayMenuItem>& items, int dbusmenu_id);

// StatusNotifierItem only while a watcher runs and a host has registered with it.
TrayIcon::Backend choose_backend(bool bus_available, bool watcher_present, bool host_registered);

}  // namespace shell::sni
