#pragma once
// The application: the hooks and handlers that give the one main window its behaviour
// (hide on close, restore from the tray or on a later launch, the title bar drawn into
// every page) and the tray that quits it. Start-up and composition are in startup.h.
//
// Everything here runs on the event-loop thread except show_main_window, which may be
// called from any thread (its operations are then queued in order).

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/program.h"
#include "shell/assets/window_icon.h"
#include "shell/core/events.h"
#include "shell/core/handles.h"
#include "shell/tray/tray.h"

namespace dorvi {

// Set once, by the tray's quit item, just before the exit request; never cleared. While it
// is false every close request becomes hiding.
extern std::atomic<bool> QUITTING;

// Restores, shows and focuses the window labelled "main", in that order, ignoring every
// failure; does nothing when there is no such window.
void show_main_window(const shell::AppHandle& app);

// The single-instance callback: a later launch brings the window back. Its arguments and
// working directory are deliberately not read.
void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

// The window-event hook: a close request is answered "keep open" and the window hidden,
// unless QUITTING is set. Every other event is ignored.
void hide_on_close(shell::Window& window, const shell::WindowEvent& event);

// The title-bar page script, compiled in from title_bar.js.
extern const std::string_view TITLE_BAR_SCRIPT;

// The page-load hook: evaluates a fresh copy of TITLE_BAR_SCRIPT on every finished load.
void inject_title_bar(shell::Webview& webview, const shell::PageLoadPayload& payload);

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
