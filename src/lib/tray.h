#pragma once
// The program's tray icon: its settings, the setup hook that builds it, and what its events
// do. Built into the engine module (engine.h), as the tray facility needs the toolkit.

#include <string_view>

#include "base/image.h"
#include "base/result.h"
#include "lib/app.h"
#include "shell/core/events.h"
#include "shell/core/handles.h"
#include "shell/tray/tray.h"

namespace dorvi {

// The tray icon's id, tooltip and menu item ids.
inline constexpr std::string_view kTrayId = "dorvi-tray";
inline constexpr std::string_view kTrayTooltip = "Dorvi";
inline constexpr std::string_view kShowItemId = "show";
inline constexpr std::string_view kQuitItemId = "quit";

// What setup_tray hands to the tray facility: id, a copy of the icon, tooltip, the two
// items, no menu on left click.
shell::TraySettings tray_settings(const base::Image& icon);

// The setup hook: builds the tray icon and keeps it for the application's life. A missing
// default window icon is fatal (exit 101); a tray that cannot be built is returned as the
// error, which the shell turns into "Failed to setup app: ...".
base::Result<void> setup_tray(shell::AppHandle& app);

// The application's menu listener: it hears every activated item of every menu of the
// application, the page's own menus too. "show" brings the window back; "quit" sets QUITTING
// and asks to exit with code 0. The id is compared whole, byte for byte; anything else does
// nothing.
void on_tray_menu_event(const shell::AppHandle& app, shell::MenuEvent event);

// A released left click on the icon brings the window back; every other event is ignored.
void on_tray_icon_event(const shell::AppHandle& app, shell::TrayIconEvent event);

// Posts an exit request with the code to the event loop; when the loop no longer runs,
// ends the process with the code at once.
void exit_app(const shell::AppHandle& app, int code);

}  // namespace dorvi
