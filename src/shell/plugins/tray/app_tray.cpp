#include "shell/plugins/tray/app_tray.h"

namespace shell {
namespace {

struct AppTrays {
    std::shared_ptr<TrayRegistry> registry = std::make_shared<TrayRegistry>();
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
    if (on_menu) app.add_menu_listener(std::move(on_menu));
    return AppTrayIcon{app, id};
}

}  // namespace shell
