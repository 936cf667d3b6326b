#pragma once
// Trays of a running application: build_tray keeps the icon with the application (as its
// managed state), makes the menu handler the tray's one application-wide menu listener
// (which hears every menu of the application, not this tray's alone) and registers the icon
// handler under the tray's id. Loop thread only.

#include "shell/core/handles.h"
#include "shell/tray/tray.h"

#include <functional>
#include <string>

namespace shell {

// A tray icon of the application, as its icon handler receives it. Releasing it leaves
// the icon in place.
struct AppTrayIcon {
    AppHandle app;
    std::string id;
};

using AppTrayIconEventHandler = std::function<void(const AppTrayIcon& tray, TrayIconEvent event)>;

// Errors: not on the loop thread, or what the tray facility reports. A tray built again
// under its id keeps one menu listener, with the latest handler.
base::Result<AppTrayIcon> build_tray(const AppHandle& app, TraySettings settings, MenuEventListener on_menu,
                                     AppTrayIconEventHandler on_icon);

// What build_tray does with the menu handler once the icon is built: the tray's one
// application-wide menu listener, added on first use, hears `on_menu` from now on (nothing
// when it is empty). Loop thread only.
void set_tray_menu_listener(const AppHandle& app, const std::string& tray_id, MenuEventListener on_menu);

// The application's tray registry (created on first use); null off the loop thread.
TrayRegistry* app_trays(const AppHandle& app);

}  // namespace shell
