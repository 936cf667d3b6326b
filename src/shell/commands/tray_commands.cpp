// The tray namespace: tray icons made by the page, beside the program's own.

#include <map>
#include <string>

#include "shell/commands/command_support.h"

namespace shell::commands {
namespace {

class TrayResource;

// The page's tray icons by id, across web views.
struct PageTrays {
    std::map<std::string, std::shared_ptr<TrayResource>> by_id;
    std::uint64_t next_number = 1;
};

PageTrays& page_trays(AppCore& core) {
    if (auto* trays = static_cast<PageTrays*>(core.try_get_state(typeid(PageTrays)))) return *trays;
    core.manage_state(typeid(PageTrays), std::make_shared<PageTrays>());
    return *static_cast<PageTrays*>(core.try_get_state(typeid(PageTrays)));
}

class TrayResource final : public Resource {
public:
    std::string_view kind_name() const override { return "a tray icon"; }

    // Leaves the tray and every table it is named in.
    void close() override {
        auto core = core_.lock();
        if (!core || closed_) return;
        closed_ = true;
        core->runtime()->remove_tray(native);
        auto& trays = page_trays(*core);
        if (auto it = trays.by_id.find(settings.id); it != trays.by_id.end() && it->second.get() == this)
            trays.by_id.erase(it);
        for (auto& [webview, table] : core->all_resources())
            if (auto rid = table.find(this)) table.forget(*rid);
    }

    // Shows the settings as they stand now.
    Result<void> refresh() {
        auto core = core_.lock();
        if (!core) return err(std::string("the application has ended"));
        NativeTray shown = settings;
        shown.menu = menu ? menu_snapshot(*menu) : std::vector<NativeMenuItem>{};
        return core->runtime()->update_tray(native, std::move(shown));
    }

    std::weak_ptr<AppCore> core_;
    TrayId native = 0;
    NativeTray settings;
    std::shared_ptr<MenuNode> menu;
    std::optional<std::string> temp_dir_path;
    bool icon_as_template = false;
    bool closed_ = false;
};

nlohmann::json rid_in_caller(AppCore& core, const Invocation& inv, const std::shared_ptr<TrayResource>& tray) {
    ResourceTable& table = core.resources(inv.message.webview.id());
    if (auto rid = table.find(tray.get())) return *rid;
    return table.add(tray);
}

std::shared_ptr<TrayResource> tray_arg(AppCore& core, const Invocation& inv) {
    auto rid = read_u32_arg(arg(inv, "rid"));
    if (failed(rid, inv)) return nullptr;
    auto tray = core.resources(inv.message.webview.id()).get<TrayResource>(*rid, "a tray icon");
    if (!tray) {
        inv.resolver.reject_text(tray.error());
        return nullptr;
    }
    return *tray;
}

// Optional text and flag members of the options object.
template <typename T>
Result<std::optional<T>, InvokeError> member(const CommandArg& where, const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::optional<T>();
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return err(invalid_arg_type(where, *it, "a boolean"));
    } else {
        if (!it->is_string()) return err(invalid_arg_type(where, *it, "a string"));
    }
    return std::optional<T>(it->get<T>());
}

bool create(AppCore& core, Invocation& inv) {
    const auto where = arg(inv, "options");
    auto options = read_json_arg(where);
    if (failed(options, inv)) return true;
    const nlohmann::json o = options->is_null() ? nlohmann::json::object() : *options;
    if (!o.is_object()) {
        inv.resolver.reject(invalid_arg_type(where, o, "tray icon options"));
        return true;
    }
    PageTrays& trays = page_trays(core);
    auto tray = std::make_shared<TrayResource>();
    tray->core_ = core.shared_from_this();
    auto id = member<std::string>(where, o, "id");
    auto tooltip = member<std::string>(where, o, "tooltip");
    auto title = member<std::string>(where, o, "title");
    auto temp = member<std::string>(where, o, "tempDirPath");
    auto as_template = member<bool>(where, o, "iconAsTemplate");
    auto on_left = member<bool>(where, o, "showMenuOnLeftClick");
    auto on_left_old = member<bool>(where, o, "menuOnLeftClick");
    for (const auto* failure : {&id, &tooltip, &title, &temp})
        if (failed(*failure, inv)) return true;
    for (const auto* failure : {&as_template, &on_left, &on_left_old})
        if (failed(*failure, inv)) return true;
    tray->settings.id = id->value_or("");
    if (tray->settings.id.empty()) tray->settings.id = "shell-tray-" + std::to_string(trays.next_number++);
    if (trays.by_id.count(tray->settings.id)) {
        inv.resolver.reject_text("a tray icon with the id `" + tray->settings.id + "` already exists");
        return true;
    }
    tray->settings.tooltip = tooltip->value_or("");
    tray->settings.title = title->value_or("");
    tray->temp_dir_path = *temp;
    tray->icon_as_template = as_template->value_or(false);
    tray->settings.show_menu_on_left_click = on_left->value_or(on_left_old->value_or(true));
    if (auto it = o.find("icon"); it != o.end() && !it->is_null()) {
        auto icon = read_image_value(core, inv, where, *it);
        if (failed(icon, inv)) return true;
        tray->settings.icon = std::move(icon).value();
    }
    if (auto it = o.find("menu"); it != o.end() && !it->is_null()) {
        auto menu = read_menu_ref(core, inv, where, *it);
        if (failed(menu, inv)) return true;
        tray->menu = *menu;
    }
    std::optional<Channel> handler;
    if (auto h = read_json_arg(arg(inv, "handler")); h && !h->is_null()) {
        auto channel = read_channel_arg(arg(inv, "handler"));
        if (failed(channel, inv)) return true;
        handler = std::move(channel).value();
    }

    std::weak_ptr<AppCore> weak = core.shared_from_this();
    std::weak_ptr<TrayResource> weak_tray = tray;
    TrayCallbacks callbacks;
    callbacks.on_menu = [weak, weak_tray](std::uint64_t key) {
        auto c = weak.lock();
        auto t = weak_tray.lock();
        if (c && t && t->menu) menu_activated(*c, t->menu, key, std::nullopt);
    };
    callbacks.on_event = [handler](nlohmann::json event) {
        if (handler) (void)handler->send_json(std::move(event));
    };
    NativeTray shown = tray->settings;
    if (tray->menu) shown.menu = menu_snapshot(*tray->menu);
    auto native = core.runtime()->create_tray(std::move(shown), std::move(callbacks));
    if (!native) {
        inv.resolver.reject_text(native.error());
        return true;
    }
    tray->native = *native;
    trays.by_id.emplace(tray->settings.id, tray);
    const auto rid = core.resources(inv.message.webview.id()).add(tray);
    inv.resolver.resolve(nlohmann::json::array({rid, tray->settings.id}));
    return true;
}

// The setters: each changes the settings and shows them.
bool setter(AppCore& core, Invocation& inv, const std::shared_ptr<TrayResource>& tray) {
    const std::string& cmd = inv.message.command;
    auto image_member = [&](const char* key) -> bool {
        const auto where = arg(inv, key);
        auto value = read_json_arg(where);
        if (failed(value, inv)) return false;
        if (value->is_null()) {
            tray->settings.icon.reset();
            return true;
        }
        auto icon = read_image_value(core, inv, where, *value);
        if (failed(icon, inv)) return false;
        tray->settings.icon = std::move(icon).value();
        return true;
    };
    if (cmd == "set_icon") {
        if (!image_member("icon")) return true;
    } else if (cmd == "set_icon_with_as_template") {
        auto as_template = read_optional_bool_arg(arg(inv, "asTemplate"));
        if (failed(as_template, inv) || !image_member("icon")) return true;
        tray->icon_as_template = as_template->value_or(false);
    } else if (cmd == "set_icon_as_template") {
        // Template images are a macOS notion; kept, drawn as they are.
        auto as_template = read_bool_arg(arg(inv, "asTemplate"));
        if (failed(as_template, inv)) return true;
        tray->icon_as_template = *as_template;
    } else if (cmd == "set_menu") {
        const auto where = arg(inv, "menu");
        auto value = read_json_arg(where);
        if (failed(value, inv)) return true;
        if (value->is_null()) {
            tray->menu.reset();
        } else {
            auto menu = read_menu_ref(core, inv, where, *value);
            if (failed(menu, inv)) return true;
            tray->menu = *menu;
        }
    } else if (cmd == "set_tooltip" || cmd == "set_title") {
        auto text = read_optional_string_arg(arg(inv, cmd == "set_tooltip" ? "tooltip" : "title"));
        if (failed(text, inv)) return true;
        (cmd == "set_tooltip" ? tray->settings.tooltip : tray->settings.title) = text->value_or("");
    } else if (cmd == "set_visible") {
        auto visible = read_bool_arg(arg(inv, "visible"));
        if (failed(visible, inv)) return true;
        tray->settings.visible = *visible;
    } else if (cmd == "set_temp_dir_path") {
        // Where a platform would write the icon's picture out; this one hands it over the
        // bus or to the toolkit directly.
        auto path = read_optional_string_arg(arg(inv, "path"));
        if (failed(path, inv)) return true;
        tray->temp_dir_path = *path;
    } else if (cmd == "set_show_menu_on_left_click") {
        auto on_left = read_bool_arg(arg(inv, "onLeft"));
        if (failed(on_left, inv)) return true;
        tray->settings.show_menu_on_left_click = *on_left;
    } else {
        return false;
    }
    auto shown = tray->refresh();
    if (shown) inv.resolver.resolve_null();
    else inv.resolver.reject_text(shown.error());
    return true;
}

}  // namespace

void trays_menu_changed(AppCore& core, const MenuNode* node) {
    for (auto& [id, tray] : page_trays(core).by_id) {
        if (tray->menu && (tray->menu.get() == node || tray->menu->reaches(node))) (void)tray->refresh();
    }
}

bool tray_command(AppCore& core, Invocation& inv) {
    const std::string& cmd = inv.message.command;
    if (cmd == "new") return create(core, inv);
    if (cmd == "get_by_id" || cmd == "remove_by_id") {
        auto id = read_string_arg(arg(inv, "id"));
        if (failed(id, inv)) return true;
        auto& trays = page_trays(core);
        auto it = trays.by_id.find(*id);
        if (it == trays.by_id.end()) {
            inv.resolver.resolve_null();
            return true;
        }
        if (cmd == "get_by_id") {
            inv.resolver.resolve(rid_in_caller(core, inv, it->second));
        } else {
            auto tray = it->second;
            tray->close();
            inv.resolver.resolve_null();
        }
        return true;
    }
    static constexpr const char* kSetters[] = {
        "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
    bool known = false;
    for (const char* s : kSetters) known = known || cmd == s;
    if (!known) return false;
    auto tray = tray_arg(core, inv);
    if (!tray) return true;
    return setter(core, inv, tray);
}

}  // namespace shell::commands
