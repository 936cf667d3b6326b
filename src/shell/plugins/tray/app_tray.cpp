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

base::Result<AppTrayIcon> build_tray(const AppHandle& app, TraySettings settings, AppMenuEventHandler on_menu,
                                     AppTrayIconEventHandler on_icon) {
    TrayRegistry* registry = app_trays(app);
    if (!registry) return base::err("trays are built on the event-loop thread");
    const std::string id = settings.id;
    // Weak: the handlers live in the application's own state.
    std::weak_ptr<AppCore> weak = app.core();
    MenuEventHandler menu;
    if (on_menu)
        menu = [weak, on_menu](const MenuEvent& e) {
            if (auto core = weak.lock()) {
                AppHandle handle(core);
                on_menu(handle, e);
            }
        };
    TrayIconEventHandler icon;
    if (on_icon)
        icon = [weak, on_icon, id](const TrayIconEvent& e) {
            if (auto core = weak.lock()) on_icon(AppTrayIcon{AppHandle(core), id}, e);
        };
    auto built = registry->build(std::move(settings), std::move(menu), std::move(icon));
    if (!built) return base::err(std::move(built).error());
    return AppTrayIcon{app, id};
}

}  // namespace shell
