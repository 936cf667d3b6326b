// The tray icon, its two-item menu, and what its events do.

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/panic.h"
#include "lib/tray.h"
#include "shell/context/app_context.h"
#include "shell/plugins/tray/app_tray.h"

namespace dorvi {

shell::TraySettings tray_settings(const base::Image& icon) {
    shell::TraySettings settings;
    settings.id = std::string(kTrayId);
    settings.picture = icon;
    settings.tooltip = std::string(kTrayTooltip);
    settings.menu = {
        shell::TrayMenuItem{std::string(kShowItemId), "Показать Dorvi", true},
        shell::TrayMenuItem{std::string(kQuitItemId), "Выйти", true},
    };
    settings.show_menu_on_left_click = false;
    return settings;
}

base::Result<void> setup_tray(shell::AppHandle& app) {
    const shell::AppContext* context = app.context();
    if (!context || !context->default_window_icon)
        base::exit_with_panic("the application's default window icon is missing");

    // The application keeps the icon for its whole life; a late event after shutdown
    // finds no application and does nothing.
    auto built = shell::build_tray(
        app, tray_settings(*context->default_window_icon),
        on_tray_menu_event,
        [](const shell::AppTrayIcon& tray, shell::TrayIconEvent event) { on_tray_icon_event(tray.app, std::move(event)); });
    if (!built) return base::err(std::move(built).error());
    return {};
}

void on_tray_menu_event(const shell::AppHandle& app, shell::MenuEvent event) {
    // Whole-id comparison: no trimming, no case folding, no prefixes.
    if (event.id == kShowItemId) {
        show_main_window(app);
    } else if (event.id == kQuitItemId) {
        QUITTING.store(true);
        exit_app(app, 0);
    }
}

void on_tray_icon_event(const shell::AppHandle& app, shell::TrayIconEvent event) {
    if (event.kind != shell::TrayIconEvent::Kind::Click) return;
    if (event.button != shell::MouseButton::Left) return;
    if (event.button_state != shell::MouseButtonState::Up) return;
    show_main_window(app);
}

void exit_app(const shell::AppHandle& app, int code) {
    if (app.is_loop_thread()) {
        // Posted even here: the loop ends in a later turn, after the handler has returned.
        app.exit(code);
        return;
    }
    if (!app.run_on_main_thread([app, code] { app.exit(code); })) {
        // No loop left to ask: end the process with the code now.
        std::fflush(nullptr);
        std::exit(code);
    }
}

}  // namespace dorvi
