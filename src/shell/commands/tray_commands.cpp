// The tray namespace: tray icons made by the page, beside the program's own.

#include <map>
#include <string>

#include "shell/commands/command_support.h"

namespace shell::commands {
namespace {

// Declared ahead because PageTrays holds pointers to it before its definition.
class TrayResource;

// The page's tray icons by id, across web views.
struct PageTrays {
    // The map shares ownership, so a tray lives at least as long as its entry; ids are unique
    // within it.
    std::map<std::string, std::shared_ptr<TrayResource>> by_id;
    // Advances only when an id has to be generated, giving "shell-tray-1", "shell-tray-2" and so
    // on.
    std::uint64_t next_number = 1;
};

// One table per application, shared by all its web views.
PageTrays& page_trays(CommandHost& host) { return host.app().state<PageTrays>(); }

class TrayResource final : public Resource {
public:
    static constexpr std::string_view kKindName = "a tray icon";
    std::string_view kind_name() const override { return kKindName; }

    // Leaves the tray and every table it is named in.
    void close() override {
        // Does nothing once the host has ended or after a first close; closed_ is set before the
        // teardown so a close reached again from forget_everywhere returns at once.
        auto host = host_.lock();
        if (!host || closed_) return;
        closed_ = true;
        host->runtime().remove_tray(native);
        auto& trays = page_trays(*host);
        // The entry is erased only when it points at this object, so a different tray under the
        // same id is left alone.
        if (auto it = trays.by_id.find(settings.id); it != trays.by_id.end() && it->second.get() == this)
            trays.by_id.erase(it);
        host->forget_everywhere(this);
    }

    // Shows the settings as they stand now.
    base::Result<void> refresh() {
        auto host = host_.lock();
        if (!host) return base::err(std::string("the application has ended"));
        NativeTray shown = settings;
        // A copy of the settings is sent with a fresh snapshot of the current menu, or an empty
        // menu when none is set.
        shown.menu = menu ? menu_snapshot(*menu) : std::vector<NativeMenuItem>{};
        return host->runtime().update_tray(native, std::move(shown));
    }

    std::weak_ptr<CommandHost> host_;
    TrayId native = 0;
    NativeTray settings;
    std::shared_ptr<MenuNode> menu;
    std::optional<std::string> temp_dir_path;
    bool icon_as_template = false;
    bool closed_ = false;
};

nlohmann::json rid_in_caller(CommandHost& host, const Invocation& inv, const std::shared_ptr<TrayResource>& tray) {
    ResourceTable& table = caller_resources(host, inv);
    // A tray already in the caller's table keeps its rid, so repeated lookups return the same
    // number.
    if (auto rid = table.find(tray.get())) return *rid;
    return table.add(tray);
}

// Optional text and flag members of the options object.
template <typename T>
base::Result<std::optional<T>, InvokeError> member(const CommandArg& where, const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    // An absent or null member gives an empty optional; a wrong type is an error against the
    // `options` argument.
    if (it == o.end() || it->is_null()) return std::optional<T>();
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return base::err(invalid_arg_type(where, *it, "a boolean"));
    } else {
        if (!it->is_string()) return base::err(invalid_arg_type(where, *it, "a string"));
    }
    return std::optional<T>(it->get<T>());
}

CommandResult create(CommandHost& host, const Invocation& inv) {
    const auto where = arg(inv, "options");
    const auto options = TRY(read_json_arg(where));
    // Null options act as an empty object.
    const nlohmann::json o = options.is_null() ? nlohmann::json::object() : options;
    if (!o.is_object()) return base::err(invalid_arg_type(where, o, "tray icon options"));
    PageTrays& trays = page_trays(host);
    auto tray = std::make_shared<TrayResource>();
    tray->host_ = host.weak_host();
    const auto id = TRY(member<std::string>(where, o, "id"));
    const auto tooltip = TRY(member<std::string>(where, o, "tooltip"));
    const auto title = TRY(member<std::string>(where, o, "title"));
    const auto temp = TRY(member<std::string>(where, o, "tempDirPath"));
    const auto as_template = TRY(member<bool>(where, o, "iconAsTemplate"));
    const auto on_left = TRY(member<bool>(where, o, "showMenuOnLeftClick"));
    const auto on_left_old = TRY(member<bool>(where, o, "menuOnLeftClick"));
    tray->settings.id = id.value_or("");
    // An absent or empty id is generated; the uniqueness check below also applies to it, so a
    // page-chosen "shell-tray-1" makes the later generated one fail.
    if (tray->settings.id.empty()) tray->settings.id = "shell-tray-" + std::to_string(trays.next_number++);
    if (trays.by_id.count(tray->settings.id))
        return base::err("a tray icon with the id `" + tray->settings.id + "` already exists");
    tray->settings.tooltip = tooltip.value_or("");
    tray->settings.title = title.value_or("");
    tray->temp_dir_path = temp;
    tray->icon_as_template = as_template.value_or(false);
    // showMenuOnLeftClick wins over menuOnLeftClick; with neither, the menu opens on left click.
    tray->settings.show_menu_on_left_click = on_left.value_or(on_left_old.value_or(true));
    if (auto it = o.find("icon"); it != o.end() && !it->is_null())
        tray->settings.icon = TRY(read_image_value(host, inv, where, *it));
    if (auto it = o.find("menu"); it != o.end() && !it->is_null())
        tray->menu = TRY(read_menu_ref(host, inv, where, *it));
    std::optional<Channel> handler;
    // The handler is read as JSON first to spot null or absence; an unreadable handler also leaves
    // none.
    if (auto h = read_json_arg(arg(inv, "handler")); h && !h->is_null())
        handler = TRY(read_channel_arg(arg(inv, "handler")));

    std::weak_ptr<CommandHost> weak = host.weak_host();
    std::weak_ptr<TrayResource> weak_tray = tray;
    TrayCallbacks callbacks;
    // Weak references keep the callbacks from holding the host or the tray alive; the menu is read
    // when the event arrives, so set_menu changes apply.
    callbacks.on_menu = [weak, weak_tray](std::uint64_t key) {
        auto h = weak.lock();
        auto t = weak_tray.lock();
        if (h && t && t->menu) menu_activated(*h, t->menu, key, std::nullopt);
    };
    callbacks.on_event = [handler](nlohmann::json event) {
        // A failed send is ignored.
        if (handler) (void)handler->send_json(std::move(event));
    };
    NativeTray shown = tray->settings;
    if (tray->menu) shown.menu = menu_snapshot(*tray->menu);
    // The native tray is made before the tray is registered, so a failure leaves the id table
    // unchanged.
    tray->native = TRY(host.runtime().create_tray(std::move(shown), std::move(callbacks)));
    trays.by_id.emplace(tray->settings.id, tray);
    const auto rid = caller_resources(host, inv).add(tray);
    // The page receives [rid, id], where the id may be the generated one.
    return nlohmann::json::array({rid, tray->settings.id});
}

CommandResult get_by_id(CommandHost& host, const Invocation& inv) {
    const auto id = TRY(read_string_arg(arg(inv, "id")));
    auto& trays = page_trays(host);
    auto it = trays.by_id.find(id);
    // An unknown id returns no value rather than an error.
    if (it == trays.by_id.end()) return done();
    return rid_in_caller(host, inv, it->second);
}

CommandResult remove_by_id(CommandHost& host, const Invocation& inv) {
    const auto id = TRY(read_string_arg(arg(inv, "id")));
    auto& trays = page_trays(host);
    auto it = trays.by_id.find(id);
    if (it == trays.by_id.end()) return done();
    // The copy keeps the tray alive while close erases the map entry that owned it.
    auto tray = it->second;
    tray->close();
    return done();
}

// The setters: each changes the settings of the tray icon `rid`, which then shows them.
using Change = base::Result<void, InvokeError> (*)(CommandHost& host, const Invocation& inv, TrayResource& tray);

template <Change Set>
CommandResult setter(CommandHost& host, const Invocation& inv) {
    const auto tray = TRY(resource_arg<TrayResource>(host, inv));
    TRY(Set(host, inv, *tray));
    TRY(tray->refresh());
    return done();
}

// The `icon` argument: an image, or null for none.
base::Result<void, InvokeError> set_icon(CommandHost& host, const Invocation& inv, TrayResource& tray) {
    const auto where = arg(inv, "icon");
    const auto value = TRY(read_json_arg(where));
    // Null clears the icon.
    if (value.is_null()) tray.settings.icon.reset();
    else tray.settings.icon = TRY(read_image_value(host, inv, where, value));
    return {};
}

base::Result<void, InvokeError> set_icon_with_as_template(CommandHost& host, const Invocation& inv,
                                                          TrayResource& tray) {
    // asTemplate is read first, so a bad value fails before the icon changes.
    const auto as_template = TRY(read_optional_bool_arg(arg(inv, "asTemplate")));
    TRY(set_icon(host, inv, tray));
    // An absent asTemplate resets the flag to false.
    tray.icon_as_template = as_template.value_or(false);
    return {};
}

// Template images are a macOS notion; kept, drawn as they are.
base::Result<void, InvokeError> set_icon_as_template(CommandHost&, const Invocation& inv, TrayResource& tray) {
    tray.icon_as_template = TRY(read_bool_arg(arg(inv, "asTemplate")));
    return {};
}

base::Result<void, InvokeError> set_menu(CommandHost& host, const Invocation& inv, TrayResource& tray) {
    const auto where = arg(inv, "menu");
    const auto value = TRY(read_json_arg(where));
    if (value.is_null()) tray.menu.reset();
    else tray.menu = TRY(read_menu_ref(host, inv, where, value));
    return {};
}

base::Result<void, InvokeError> set_tooltip(CommandHost&, const Invocation& inv, TrayResource& tray) {
    // A null or absent tooltip clears it to "".
    tray.settings.tooltip = TRY(read_optional_string_arg(arg(inv, "tooltip"))).value_or("");
    return {};
}

base::Result<void, InvokeError> set_title(CommandHost&, const Invocation& inv, TrayResource& tray) {
    tray.settings.title = TRY(read_optional_string_arg(arg(inv, "title"))).value_or("");
    return {};
}

base::Result<void, InvokeError> set_visible(CommandHost&, const Invocation& inv, TrayResource& tray) {
    tray.settings.visible = TRY(read_bool_arg(arg(inv, "visible")));
    return {};
}

// Where a platform would write the icon's picture out; this one hands it over the bus or
// to the toolkit directly.
base::Result<void, InvokeError> set_temp_dir_path(CommandHost&, const Invocation& inv, TrayResource& tray) {
    // A null or absent path clears the stored value.
    tray.temp_dir_path = TRY(read_optional_string_arg(arg(inv, "path")));
    return {};
}

base::Result<void, InvokeError> set_show_menu_on_left_click(CommandHost&, const Invocation& inv, TrayResource& tray) {
    tray.settings.show_menu_on_left_click = TRY(read_bool_arg(arg(inv, "onLeft")));
    return {};
}

// The page calls "new" to reach create; the other names match their handlers.
constexpr CommandRow kTray[] = {
    {"get_by_id", get_by_id},
    {"new", create},
    {"remove_by_id", remove_by_id},
    {"set_icon", setter<set_icon>},
    {"set_icon_as_template", setter<set_icon_as_template>},
    {"set_icon_with_as_template", setter<set_icon_with_as_template>},
    {"set_menu", setter<set_menu>},
    {"set_show_menu_on_left_click", setter<set_show_menu_on_left_click>},
    {"set_temp_dir_path", setter<set_temp_dir_path>},
    {"set_title", setter<set_title>},
    {"set_tooltip", setter<set_tooltip>},
    {"set_visible", setter<set_visible>},
};

}  // namespace

// Redraws every page tray whose menu is the changed node or reaches it; redraw errors are ignored.
void trays_menu_changed(CommandHost& host, const MenuNode* node) {
    for (auto& [id, tray] : page_trays(host).by_id) {
        if (tray->menu && (tray->menu.get() == node || tray->menu->reaches(node))) (void)tray->refresh();
    }
}

std::span<const CommandRow> tray_commands() { return kTray; }

}  // namespace shell::commands
