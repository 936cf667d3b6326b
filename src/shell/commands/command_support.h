#pragma once
// Helpers shared by the shell's own command namespaces. They see the shell through
// CommandHost alone.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app.h"
#include "shell/core/command_host.h"

namespace shell::commands {

inline CommandArg arg(const Invocation& inv, std::string_view key) {
    return CommandArg{inv.message.command, key, inv.message, &inv.grants};
}

// The answer of a command that has nothing to give back.
inline CommandResult done() { return nlohmann::json(nullptr); }

// The caller's resource table.
inline ResourceTable& caller_resources(CommandHost& host, const Invocation& inv) {
    return host.resources(inv.message.webview.id());
}

// The caller's resource of kind T named by `rid` (T::kKindName in the error texts).
template <typename T>
base::Result<std::shared_ptr<T>, InvokeError> find_resource(CommandHost& host, const Invocation& inv, ResourceId rid) {
    auto found = caller_resources(host, inv).get<T>(rid, T::kKindName);
    if (!found) return base::err(string_to_invoke_error(std::move(found).error()));
    return std::move(found).value();
}

// The same for the resource id in the `rid` argument.
template <typename T>
base::Result<std::shared_ptr<T>, InvokeError> resource_arg(CommandHost& host, const Invocation& inv) {
    const ResourceId rid = TRY(read_u32_arg(arg(inv, "rid")));
    return find_resource<T>(host, inv, rid);
}

// The window a command is for: the argument `key` names it by label, else the caller's.
base::Result<WindowEntry, InvokeError> window_arg(CommandHost& host, const Invocation& inv, std::string_view key);

inline nlohmann::json to_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
inline nlohmann::json to_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

// An image the page made; menus and tray icons take it by its resource id.
class ImageResource final : public Resource {
public:
    static constexpr std::string_view kKindName = "an image";
    explicit ImageResource(base::Image image) : image(std::move(image)) {}
    std::string_view kind_name() const override { return kKindName; }
    base::Image image;
};

// An image argument as menus and tray icons take it: an image's resource id, a file path,
// the bytes of an encoded file, or {"rgba", "width", "height"}.
base::Result<base::Image, InvokeError> read_image_value(CommandHost& host, const Invocation& inv,
                                                        const CommandArg& where, const nlohmann::json& value);

// A menu or menu entry the page made. Entries may sit in several menus at once.
class MenuNode final : public Resource {
public:
    enum class Kind { Menu, Submenu, MenuItem, Check, Icon, Predefined };
    static constexpr std::string_view kKindName = "a menu entry";
    std::string_view kind_name() const override { return kKindName; }

    Kind kind = Kind::MenuItem;
    std::uint64_t key = 0;  // unique in the process; what the native menu reports back
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::optional<base::Image> icon;
    std::string predefined;  // Predefined: "Separator", "Copy", "Quit", ...
    std::vector<std::shared_ptr<MenuNode>> items;  // Menu, Submenu
    std::optional<Channel> handler;                // gets the id when activated

    bool is_container() const { return kind == Kind::Menu || kind == Kind::Submenu; }
    bool reaches(const MenuNode* node) const;
    const std::shared_ptr<MenuNode>* find_key(std::uint64_t key) const;
};

// The native form of a menu's entries.
std::vector<NativeMenuItem> menu_snapshot(const MenuNode& menu);
// What an activated entry does: a check entry flips, a predefined one acts on `window`,
// the entry's handler gets its id, and then the application's menu listeners.
void menu_activated(CommandHost& host, const std::shared_ptr<MenuNode>& root, std::uint64_t key,
                    std::optional<WindowId> window);
// Shows the change of `node` wherever it is shown (window menus, page tray icons).
void menu_changed(CommandHost& host, const MenuNode* node);
// The menu resource behind `[rid, kind]` in the caller's table.
base::Result<std::shared_ptr<MenuNode>, InvokeError> read_menu_ref(CommandHost& host, const Invocation& inv,
                                                                   const CommandArg& where,
                                                                   const nlohmann::json& value);
// Trays hook in here to learn of menu changes.
void trays_menu_changed(CommandHost& host, const MenuNode* node);

// Each namespace's commands, one row per command (the core dispatches by name).
std::span<const CommandRow> app_commands();
std::span<const CommandRow> event_commands();
std::span<const CommandRow> image_commands();
std::span<const CommandRow> menu_commands();
std::span<const CommandRow> path_commands();
std::span<const CommandRow> resources_commands();
std::span<const CommandRow> tray_commands();
std::span<const CommandRow> webview_commands();
std::span<const CommandRow> window_commands();

}  // namespace shell::commands
