#include "shell/plugins/tray/app_tray.h"

#include <map>
#include <memory>

namespace shell {
namespace {

struct AppTrays {
    std::shared_ptr<TrayRegistry> registry = std::make_shared<TrayRegistry>();
    // Each tray's menu handler, read by the one application-wide listener added on the
    // tray's first build: a tray built again replaces its handler instead of adding one.
    std::map<std::string, std::shared_ptr<MenuEventListener>> menu_handlers;
};

}  // namespace

TrayRegistry* app_trays(const AppHandle& app) {
    if (!app.is_loop_thread()) return nullptr;
    return app.state<AppTrays>().registry.get();
}

base::Result<AppTrayIcon> build_tray(const AppHandle& app, TraySettings settings, MenuEventListener on_menu,
                                     AppTrayIconEventHandler on_icon) {
    TrayRegistry* registry = app_trays(app);
    if (!registry) return base::err("trays are built on the event-loop thread");
    const std::string id = settings.id;
    // Weak: the handlers live in the application's own state.
    std::weak_ptr<AppCore> weak = app.core();
    // The tray's items go to every menu listener of the application, like any other menu's.
    TrayMenuHandler menu = [weak](const std::string& item_id) {
        if (auto core = weak.lock()) AppHandle(core).menu_item_activated(MenuEvent{item_id});
    };
    TrayIconEventHandler icon;
    if (on_icon)
        icon = [weak, on_icon, id](const TrayIconEvent& e) {
            if (auto core = weak.lock()) on_icon(AppTrayIcon{AppHandle(core), id}, e);
        };
    auto built = registry->build(std::move(settings), std::move(menu), std::move(icon));
    if (!built) return base::err(std::move(built).error());
    set_tray_menu_listener(app, id, std::move(on_menu));
    return AppTrayIcon{app, id};
}

void set_tray_menu_listener(const AppHandle& app, const std::string& tray_id, MenuEventListener on_menu) {
    if (!app.is_loop_thread()) return;
    auto& handlers = app.state<AppTrays>().menu_handlers;
    if (auto it = handlers.find(tray_id); it != handlers.end()) {
        *it->second = std::move(on_menu);
        return;
    }
    auto handler = std::make_shared<MenuEventListener>(std::move(on_menu));
    handlers.emplace(tray_id, handler);
    app.add_menu_listener([handler](AppHandle& a, MenuEvent event) {
        // A copy: the handler may build the tray again, which replaces it.
        if (auto current = *handler) current(a, std::move(event));
    });
}

}  // namespace shell
