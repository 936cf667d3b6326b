#pragma once
// GTK menus made from the shell's native menu entries.

#include <gtk/gtk.h>

#include <vector>

#include "shell/core/runtime.h"
#include "shell/tray/tray.h"

namespace shell::gtk {

// Fills the menu shell (a GtkMenu or a GtkMenuBar) with the entries. An activated entry
// calls `on_activate` with its key from a later turn of the loop, never from inside GTK's
// own signal emission.
void fill_menu(GtkMenuShell* shell, const std::vector<NativeMenuItem>& items, const MenuActivated& on_activate);

// The tray facility shows a flat list of labelled entries: submenus' entries are listed in
// place and separators left out. Each entry's id is its key in decimal.
std::vector<TrayMenuItem> flat_tray_menu(const std::vector<NativeMenuItem>& items);

// "CmdOrCtrl+Shift+Q" as GTK reads accelerators ("<Control><Shift>q"); empty if unreadable.
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace shell::gtk
