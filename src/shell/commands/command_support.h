#pragma once
// Helpers shared by the shell's own command namespaces (internal to the shell core).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/app_core.h"

namespace shell::commands {

inline CommandArg arg(const Invocation& inv, std::string_view key) {
    return CommandArg{inv.message.command, key, inv.message, &inv.grants};
}

// Answers with the reader's error and reports whether it failed.
template <typename T>
bool failed(const Result<T, InvokeError>& result, const Invocation& inv) {
    if (result) return false;
    inv.resolver.reject(result.error());
    return true;
}

// Answers with a value or a text error.
template <typename T>
void answer(const Invocation& inv, const Result<T>& result) {
    if (result) inv.resolver.resolve(nlohmann::json(*result));
    else inv.resolver.reject_text(result.error());
}

inline nlohmann::json to_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
inline nlohmann::json to_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

// An image the page made; menus and tray icons take it by its resource id.
class ImageResource final : public Resource {
public:
    explicit ImageResource(Image image) : image(std::move(image)) {}
    std::string_view kind_name() const override { return "an image"; }
    Image image;
};

// An image argument as menus and tray icons take it: an image's resource id, a file path,
// the bytes of an encoded file, or {"rgba", "width", "height"}.
Result<Image, InvokeError> read_image_value(AppCore& core, const Invocation& inv, const CommandArg& where,
                                            const nlohmann::json& value);

// A menu or menu entry the page made. Entries may sit in several menus at once.
class MenuNode final : public Resource {
public:
    enum class Kind { Menu, Submenu, MenuItem, Check, Icon, Predefined };
    std::string_view kind_name() const override { return "a menu entry"; }

    Kind kind = Kind::MenuItem;
    std::uint64_t key = 0;  // unique in the process; what the native menu reports back
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::optional<Image> icon;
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
// and the entry's handler gets its id.
void menu_activated(AppCore& core, const std::shared_ptr<MenuNode>& root, std::uint64_t key,
                    std::optional<WindowId> window);
// Shows the change of `node` wherever it is shown (window menus, page tray icons).
void menu_changed(AppCore& core, const MenuNode* node);
// The menu resource behind `[rid, kind]` in the caller's table.
Result<std::shared_ptr<MenuNode>, InvokeError> read_menu_ref(AppCore& core, const Invocation& inv,
                                                             const CommandArg& where, const nlohmann::json& value);
// Trays hook in here to learn of menu changes.
void trays_menu_changed(AppCore& core, const MenuNode* node);

// One namespace's handler: false when the command name is unknown.
bool window_command(AppCore& core, Invocation& inv);
bool webview_command(AppCore& core, Invocation& inv);
bool path_command(AppCore& core, Invocation& inv);
bool image_command(AppCore& core, Invocation& inv);
bool resources_command(AppCore& core, Invocation& inv);
bool menu_command(AppCore& core, Invocation& inv);
bool tray_command(AppCore& core, Invocation& inv);

}  // namespace shell::commands
