// The menu namespace: native menus made by the page, their entries, popups and window menus.

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "shell/commands/command_support.h"
#include "shell/context/app_configuration.h"

namespace shell::commands {

namespace {

using Kind = MenuNode::Kind;

// Pairs each Kind with the name that pages use in [rid, kind] references and in the kind option.
// kind_text and kind_from both scan this one table, so the two stay in step.
struct KindName {
    Kind kind;
    const char* name;
};
constexpr KindName kKinds[] = {
    {Kind::Menu, "Menu"},   {Kind::Submenu, "Submenu"}, {Kind::MenuItem, "MenuItem"},
    {Kind::Check, "Check"}, {Kind::Icon, "Icon"},       {Kind::Predefined, "Predefined"},
};

// A kind missing from kKinds reads as MenuItem rather than failing.
const char* kind_text(Kind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.name;
    return "MenuItem";
}
// The match is exact and case-sensitive: "Check" is a kind, but "check" is not.
std::optional<Kind> kind_from(std::string_view name) {
    for (const auto& k : kKinds)
        if (name == k.name) return k.kind;
    return std::nullopt;
}

// Predefined entries: their text where the page gives none, and what they do.
struct Predefined {
    const char* name;
    const char* text;
};
// The name is what the item option must match. Separator has empty text, and native() gives it the
// separator kind.
constexpr Predefined kPredefined[] = {
    {"Separator", ""},        {"Copy", "Copy"},         {"Cut", "Cut"},
    {"Paste", "Paste"},       {"SelectAll", "Select All"}, {"Undo", "Undo"},
    {"Redo", "Redo"},         {"Minimize", "Minimize"}, {"Maximize", "Maximize"},
    {"Fullscreen", "Toggle Full Screen"}, {"Hide", "Hide"}, {"HideOthers", "Hide Others"},
    {"ShowAll", "Show All"},  {"CloseWindow", "Close Window"}, {"Quit", "Quit"},
    {"About", "About"},       {"Services", "Services"},
};

// Source of MenuNode keys, shared by all menus. fetch_add hands each node its own key, starting at
// 1, and native menus report this key back when an entry is activated.
std::atomic<std::uint64_t> next_key{1};

// Which menus are shown as window menus: per window, and the application's.
struct MenuState {
    // The menu shown in every window that has no entry in window_menus; if it is null, such
    // windows get an empty menu.
    std::shared_ptr<MenuNode> app_menu;
    std::map<WindowId, std::shared_ptr<MenuNode>> window_menus;
};
// There is one MenuState per application, reached through the host, so every page and window
// shares it.
MenuState& menu_state(CommandHost& host) { return host.app().state<MenuState>(); }

// Answers [rid, id, kind]. The node keeps the rid it already has in the caller's table; otherwise
// it is added now, so listing the same entry twice gives the same rid. A found rid of 0 counts as
// not found.
nlohmann::json entry_json(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& node) {
    ResourceTable& table = caller_resources(host, inv);
    const auto rid = table.find(node.get()).value_or(0);
    return nlohmann::json::array({rid ? rid : table.add(node), node->id, kind_text(node->kind)});
}

// Builds an entry from its options; nested item options become entries of their own.
base::Result<std::shared_ptr<MenuNode>, InvokeError> build_node(CommandHost& host, const Invocation& inv,
                                                                const CommandArg& where, std::optional<Kind> kind,
                                                                const nlohmann::json& options,
                                                                std::optional<Channel> handler);

// Each element is either a [rid, kind] reference to an existing entry or an options object that is
// built into a new one. A handler string must parse as a channel reference and needs a page
// document to send back to.
base::Result<std::vector<std::shared_ptr<MenuNode>>, InvokeError> build_items(CommandHost& host, const Invocation& inv,
                                                                              const CommandArg& where,
                                                                              const nlohmann::json& list) {
    if (!list.is_array()) return base::err(invalid_arg_type(where, list, "a sequence of menu entries"));
    std::vector<std::shared_ptr<MenuNode>> out;
    for (const auto& item : list) {
        std::shared_ptr<MenuNode> node;
        if (item.is_array()) {
            node = TRY(read_menu_ref(host, inv, where, item));
        } else {
            std::optional<Channel> handler;
            if (auto h = item.find("handler"); item.is_object() && h != item.end() && h->is_string()) {
                auto id = parse_channel_reference(h->get<std::string>());
                if (!id) return base::err(invalid_arg_value(where, *h, "a channel"));
                if (inv.message.document == 0) return base::err(nlohmann::json(kNoMailboxError));
                handler = Channel(inv.message.webview, inv.message.document, *id);
            }
            std::optional<Kind> kind;
            // An explicit kind wins; without one, build_node infers the kind from the options.
            if (auto k = item.find("kind"); item.is_object() && k != item.end() && k->is_string()) {
                kind = kind_from(k->get<std::string>());
                if (!kind) return base::err(invalid_arg_value(where, *k, "a menu entry kind"));
            }
            node = TRY(build_node(host, inv, where, kind, item, std::move(handler)));
        }
        // This applies to referenced and new entries alike: a top-level menu can only be a root.
        if (node->kind == Kind::Menu)
            return base::err(nlohmann::json(std::string("a menu cannot be an entry of another menu")));
        out.push_back(std::move(node));
    }
    return out;
}

base::Result<std::shared_ptr<MenuNode>, InvokeError> build_node(CommandHost& host, const Invocation& inv,
                                                                const CommandArg& where, std::optional<Kind> kind,
                                                                const nlohmann::json& options,
                                                                std::optional<Channel> handler) {
    if (!options.is_null() && !options.is_object()) return base::err(invalid_arg_type(where, options, "menu options"));
    // Null options count as an empty object, so new with no options makes a plain MenuItem.
    const nlohmann::json o = options.is_null() ? nlohmann::json::object() : options;
    auto node = std::make_shared<MenuNode>();
    if (!kind) {
        // The order of the tests matters: {"items": [], "checked": true} becomes a Submenu because
        // items is tested first.
        kind = o.contains("items")       ? Kind::Submenu
               : o.contains("item")      ? Kind::Predefined
               : o.contains("checked")   ? Kind::Check
               : o.contains("icon")      ? Kind::Icon
                                         : Kind::MenuItem;
    }
    node->kind = *kind;
    node->key = next_key.fetch_add(1);
    node->handler = std::move(handler);
    auto text_of = [&](const char* key, std::string& into) -> base::Result<void, InvokeError> {
        auto it = o.find(key);
        // A missing or null key keeps the node's current value; any other non-string value is a
        // type error.
        if (it == o.end() || it->is_null()) return {};
        if (!it->is_string()) return base::err(invalid_arg_type(where, *it, "a string"));
        into = it->get<std::string>();
        return {};
    };
    auto flag_of = [&](const char* key, bool& into) -> base::Result<void, InvokeError> {
        auto it = o.find(key);
        if (it == o.end() || it->is_null()) return {};
        if (!it->is_boolean()) return base::err(invalid_arg_type(where, *it, "a boolean"));
        into = it->get<bool>();
        return {};
    };
    TRY(text_of("id", node->id));
    // An empty or absent id is made from the key; for example, key 7 gives "shell-menu-7".
    if (node->id.empty()) node->id = "shell-menu-" + std::to_string(node->key);
    TRY(text_of("text", node->text));
    TRY(flag_of("enabled", node->enabled));
    TRY(flag_of("checked", node->checked));
    std::string accelerator;
    TRY(text_of("accelerator", accelerator));
    // An empty accelerator string leaves the accelerator unset.
    if (!accelerator.empty()) node->accelerator = accelerator;
    if (auto it = o.find("icon"); it != o.end() && !it->is_null())
        node->icon = TRY(read_image_value(host, inv, where, *it));
    if (node->kind == Kind::Predefined) {
        auto it = o.find("item");
        // The predefined name comes from a string item, or from the first key of an object item.
        // Anything else leaves the name empty, which matches no row and fails.
        std::string name = it != o.end() && it->is_string() ? it->get<std::string>() : "";
        if (it != o.end() && it->is_object() && !it->empty()) name = it->begin().key();  // {"About": {...}}
        auto known = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                                  [&](const Predefined& p) { return name == p.name; });
        if (known == std::end(kPredefined))
            return base::err(
                invalid_arg_value(where, it != o.end() ? *it : nlohmann::json(nullptr), "a predefined menu entry"));
        node->predefined = known->name;
        // Text given by the page wins; only empty text takes the row's default.
        if (node->text.empty()) node->text = known->text;
    }
    if (auto it = o.find("items"); it != o.end() && !it->is_null()) {
        // Items on an entry that is not a container are refused rather than ignored. Nested
        // entries are built recursively through build_items.
        if (!node->is_container()) return base::err(invalid_arg_value(where, *it, "no items for this kind of entry"));
        node->items = TRY(build_items(host, inv, where, *it));
    }
    return node;
}

// Copies the fields that the native menu shows and carries the key, so an activation can be
// matched back to this node. Menu and Submenu both map to a native Submenu with their children
// converted recursively. Among predefined entries only Separator changes the kind; the others keep
// NativeMenuItem's default kind.
NativeMenuItem native(const MenuNode& node) {
    NativeMenuItem out;
    out.key = node.key;
    out.text = node.text;
    out.enabled = node.enabled;
    out.checked = node.checked;
    out.accelerator = node.accelerator;
    out.icon = node.icon;
    switch (node.kind) {
        case Kind::Check: out.kind = NativeMenuItem::Kind::Check; break;
        case Kind::Menu:
        case Kind::Submenu:
            out.kind = NativeMenuItem::Kind::Submenu;
            for (const auto& child : node.items) out.items.push_back(native(*child));
            break;
        case Kind::Predefined:
            if (node.predefined == "Separator") out.kind = NativeMenuItem::Kind::Separator;
            break;
        default: break;
    }
    return out;
}

// Reinstalls the menu of every window: its own entry from window_menus, else the application menu,
// else an empty list. The callback holds the host weakly, so late clicks after the host is gone
// are ignored. It holds the menu strongly, so the tree it searches stays alive.
void show_window_menus(CommandHost& host) {
    MenuState& state = menu_state(host);
    for (const auto& entry : host.window_entries()) {
        auto it = state.window_menus.find(entry.window);
        std::shared_ptr<MenuNode> menu = it != state.window_menus.end() ? it->second : state.app_menu;
        std::weak_ptr<CommandHost> weak = host.weak_host();
        const WindowId window = entry.window;
        (void)host.runtime().set_window_menu(
            window, menu ? menu_snapshot(*menu) : std::vector<NativeMenuItem>{},
            [weak, menu, window](std::uint64_t key) {
                if (auto c = weak.lock(); c && menu) menu_activated(*c, menu, key, window);
            });
    }
}

// The menu entry a command is for (`rid`), of the kind the page names (`kind`), if it does.
base::Result<std::shared_ptr<MenuNode>, InvokeError> menu_arg(CommandHost& host, const Invocation& inv) {
    const auto rid = TRY(read_u32_arg(arg(inv, "rid")));
    auto node = TRY(find_resource<MenuNode>(host, inv, rid));
    const auto kind = TRY(read_optional_string_arg(arg(inv, "kind")));
    // kind is compared by name. A kind of "Check" on a MenuItem fails with not_of_kind, while an
    // absent kind accepts any entry.
    if (kind && *kind != kind_text(node->kind)) return base::err(ResourceTable::not_of_kind(rid, "a " + *kind));
    return node;
}

using NodeHandler = CommandResult (*)(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& node);

// A command on any menu entry.
template <NodeHandler Handler>
CommandResult on_entry(CommandHost& host, const Invocation& inv) {
    // Every menu command resolves its entry here first, so rid and kind are checked in one place.
    const auto node = TRY(menu_arg(host, inv));
    return Handler(host, inv, node);
}

// A command on a menu or submenu.
template <NodeHandler Handler>
CommandResult on_container(CommandHost& host, const Invocation& inv) {
    const auto node = TRY(menu_arg(host, inv));
    // Only entries that is_container() accepts pass; others fail with a message naming the entry's
    // id.
    if (!node->is_container()) return base::err("the entry `" + node->id + "` is not a menu");
    return Handler(host, inv, node);
}

// What a changed entry answers: the change is shown wherever the entry is.
CommandResult changed(CommandHost& host, const std::shared_ptr<MenuNode>& node) {
    // Goes through menu_changed, which redraws window menus only where the node is shown.
    menu_changed(host, node.get());
    return done();
}

enum class Place { Append, Prepend, Insert };

template <Place At>
CommandResult add_items(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& menu) {
    auto& items = menu->items;
    const auto where = arg(inv, "items");
    auto list = TRY(read_json_arg(where));
    // One entry alone is taken as a list of one.
    if (list.is_array() && !list.empty() && list.at(0).is_number()) list = nlohmann::json::array({list});
    if (!list.is_array()) list = nlohmann::json::array({list});
    const auto built = TRY(build_items(host, inv, where, list));
    // Append inserts at the end and Prepend at 0. Insert reads position and clamps it, so position
    // 10 on 3 items inserts at 3.
    std::size_t at = At == Place::Append ? items.size() : 0;
    if constexpr (At == Place::Insert)
        at = std::min<std::size_t>(TRY(read_u32_arg(arg(inv, "position"))), items.size());
    // A new entry that is the menu, or that contains it, would form a cycle that reaches() and
    // find_key() would recurse through without end. The whole insert is therefore refused before
    // any item is added.
    for (const auto& node : built)
        if (node.get() == menu.get() || node->reaches(menu.get())) return base::err("a menu entry cannot hold itself");
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), built.begin(), built.end());
    return changed(host, menu);
}

CommandResult remove(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& menu) {
    auto& items = menu->items;
    const auto where = arg(inv, "item");
    const auto ref = TRY(read_json_arg(where));
    const auto node = TRY(read_menu_ref(host, inv, where, ref));
    // Matches by node identity, not by id, and removes only the first occurrence.
    auto it = std::find(items.begin(), items.end(), node);
    if (it == items.end()) return base::err("the entry `" + node->id + "` is not in this menu");
    items.erase(it);
    return changed(host, menu);
}

CommandResult remove_at(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& menu) {
    auto& items = menu->items;
    const auto position = TRY(read_u32_arg(arg(inv, "position")));
    // A position past the end is not an error; the answer is simply done().
    if (position >= items.size()) return done();
    auto node = items[position];
    items.erase(items.begin() + position);
    menu_changed(host, menu.get());
    // The removed entry is answered as [rid, id, kind] and is added to the caller's table if it
    // was not there, so the page can still reach it.
    return entry_json(host, inv, node);
}

CommandResult items(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& menu) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& node : menu->items) list.push_back(entry_json(host, inv, node));
    return list;
}

CommandResult get(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& menu) {
    const auto id = TRY(read_string_arg(arg(inv, "id")));
    const auto& items = menu->items;
    // Searches only the direct children, by id. A nested entry is not found, and then the answer
    // is null.
    auto it = std::find_if(items.begin(), items.end(), [&](const auto& n) { return n->id == id; });
    return it == items.end() ? nlohmann::json(nullptr) : entry_json(host, inv, *it);
}

CommandResult popup(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& menu) {
    const auto entry = TRY(window_arg(host, inv, "window"));
    const auto at_arg = arg(inv, "at");
    const auto at_json = TRY(read_json_arg(at_arg));
    std::optional<PhysicalPosition> at;
    if (!at_json.is_null()) {
        nlohmann::json p = at_json;
        bool logical = false;
        // Accepts {"Logical": {x, y}}, {"Physical": {x, y}}, or a flat {x, y} that counts as
        // logical only when its type field is "Logical".
        if (p.contains("Logical")) {
            p = p["Logical"];
            logical = true;
        } else if (p.contains("Physical")) {
            p = p["Physical"];
        } else if (p.value("type", "") == "Logical") {
            logical = true;
        }
        if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number())
            return base::err(invalid_arg_value(at_arg, at_json, "a position {x, y}"));
        double scale = 1.0;
        if (logical) {
            // Logical coordinates are multiplied by the window's scale factor, so x = 100 at 1.5
            // gives 150. Without a window state the scale stays 1.
            if (auto state = host.runtime().window_state(entry.window)) scale = state->scale_factor;
        }
        // static_cast truncates toward zero, so 100.7 becomes 100.
        at = PhysicalPosition{static_cast<std::int32_t>(p["x"].get<double>() * scale),
                              static_cast<std::int32_t>(p["y"].get<double>() * scale)};
    }
    std::weak_ptr<CommandHost> weak = host.weak_host();
    const WindowId window = entry.window;
    // The menu is captured so that an activation can search it for the reported key. The host is
    // held weakly, as in show_window_menus.
    TRY(host.runtime().popup_menu(window, menu_snapshot(*menu), at, [weak, menu, window](std::uint64_t key) {
        if (auto h = weak.lock()) menu_activated(*h, menu, key, window);
    }));
    return done();
}

// Installing a window menu answers with the one it replaced, if any.
CommandResult installed(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& previous) {
    show_window_menus(host);
    // The previous menu's rid comes from entry_json, which gives it one if the caller's table
    // lacks it. The answer is [rid, id], or null when nothing was replaced.
    return previous ? nlohmann::json::array({entry_json(host, inv, previous)[0], previous->id})
                    : nlohmann::json(nullptr);
}

CommandResult set_as_app_menu(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& menu) {
    if (menu->kind != Kind::Menu) return base::err("only a menu can be a window's menu");
    // std::exchange stores the new application menu and yields the old one in a single step.
    return installed(host, inv, std::exchange(menu_state(host).app_menu, menu));
}

CommandResult set_as_window_menu(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& menu) {
    if (menu->kind != Kind::Menu) return base::err("only a menu can be a window's menu");
    const auto entry = TRY(window_arg(host, inv, "window"));
    // operator[] adds an empty slot the first time a window is seen, so previous is null in that
    // case.
    return installed(host, inv, std::exchange(menu_state(host).window_menus[entry.window], menu));
}

// Menus of the macOS application menu bar; nothing to do on this desktop.
CommandResult set_as_nsapp_menu(CommandHost&, const Invocation&, const std::shared_ptr<MenuNode>& menu) {
    if (menu->kind != Kind::Submenu) return base::err("only a submenu can be set so");
    return done();
}

CommandResult text(CommandHost&, const Invocation&, const std::shared_ptr<MenuNode>& node) {
    // Only the root Menu kind lacks text; submenus and items have it.
    if (node->kind == Kind::Menu) return base::err("a menu has no text");
    return nlohmann::json(node->text);
}

CommandResult set_text(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& node) {
    if (node->kind == Kind::Menu) return base::err("a menu has no text");
    node->text = TRY(read_string_arg(arg(inv, "text")));
    return changed(host, node);
}

CommandResult is_enabled(CommandHost&, const Invocation&, const std::shared_ptr<MenuNode>& node) {
    return nlohmann::json(node->enabled);
}

CommandResult set_enabled(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& node) {
    node->enabled = TRY(read_bool_arg(arg(inv, "enabled")));
    return changed(host, node);
}

CommandResult set_accelerator(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& node) {
    if (node->is_container() || node->kind == Kind::Predefined)
        return base::err("this kind of menu entry has no accelerator");
    // The value is stored exactly as read_optional_string_arg returns it, so an empty optional
    // leaves no accelerator.
    node->accelerator = TRY(read_optional_string_arg(arg(inv, "accelerator")));
    return changed(host, node);
}

CommandResult is_checked(CommandHost&, const Invocation&, const std::shared_ptr<MenuNode>& node) {
    if (node->kind != Kind::Check) return base::err("only a check entry is checked or not");
    return nlohmann::json(node->checked);
}

CommandResult set_checked(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& node) {
    if (node->kind != Kind::Check) return base::err("only a check entry is checked or not");
    node->checked = TRY(read_bool_arg(arg(inv, "checked")));
    return changed(host, node);
}

CommandResult set_icon(CommandHost& host, const Invocation& inv, const std::shared_ptr<MenuNode>& node) {
    if (node->kind != Kind::Icon) return base::err("only an icon entry has an icon");
    const auto where = arg(inv, "icon");
    const auto value = TRY(read_json_arg(where));
    // Null removes the icon; any other value accepts the same forms as read_image_value.
    if (value.is_null()) node->icon.reset();
    else node->icon = TRY(read_image_value(host, inv, where, value));
    return changed(host, node);
}

// A name not in kPredefined leaves predefined and text empty; this file only passes known names.
std::shared_ptr<MenuNode> predefined(std::string_view name) {
    auto node = std::make_shared<MenuNode>();
    node->kind = Kind::Predefined;
    node->key = next_key.fetch_add(1);
    node->id = "shell-menu-" + std::to_string(node->key);
    for (const auto& p : kPredefined) {
        if (name != p.name) continue;
        node->predefined = p.name;
        node->text = p.text;
    }
    return node;
}

std::shared_ptr<MenuNode> submenu(std::string text, std::vector<std::shared_ptr<MenuNode>> items) {
    auto node = std::make_shared<MenuNode>();
    node->kind = Kind::Submenu;
    node->key = next_key.fetch_add(1);
    node->id = "shell-menu-" + std::to_string(node->key);
    node->text = std::move(text);
    node->items = std::move(items);
    return node;
}

// The menu a desktop program has by default: File, Edit, View, Window and Help.
std::shared_ptr<MenuNode> default_menu(const std::string& app_name) {
    // submenu() only makes Submenu nodes, so the root is built as one and its kind is switched to
    // Menu afterwards.
    auto menu = submenu("", {
        submenu("File", {predefined("CloseWindow"), predefined("Quit")}),
        submenu("Edit", {predefined("Undo"), predefined("Redo"), predefined("Separator"), predefined("Cut"),
                         predefined("Copy"), predefined("Paste"), predefined("Separator"), predefined("SelectAll")}),
        submenu("View", {predefined("Fullscreen")}),
        submenu("Window", {predefined("Minimize"), predefined("Maximize"), predefined("Separator"),
                           predefined("CloseWindow")}),
        submenu("Help", {}),
    });
    menu->kind = Kind::Menu;
    // Help is the last item, and About goes into it with the application's name; a name of Notes
    // gives "About Notes".
    menu->items.back()->items.push_back(predefined("About"));
    menu->items.back()->items.back()->text = "About " + app_name;
    return menu;
}

}  // namespace

// Searches the descendants depth-first, never the node itself, which is why callers also compare
// with the node directly.
bool MenuNode::reaches(const MenuNode* node) const {
    for (const auto& child : items)
        if (child.get() == node || child->reaches(node)) return true;
    return false;
}

// Returns a pointer into the parent's items vector, which stays valid only until that vector
// changes. The root's own key is not checked.
const std::shared_ptr<MenuNode>* MenuNode::find_key(std::uint64_t wanted) const {
    for (const auto& child : items) {
        if (child->key == wanted) return &child;
        if (auto found = child->find_key(wanted)) return found;
    }
    return nullptr;
}

// Only the root's children are converted; the root itself never appears in the native list.
std::vector<NativeMenuItem> menu_snapshot(const MenuNode& menu) {
    std::vector<NativeMenuItem> out;
    for (const auto& child : menu.items) out.push_back(native(*child));
    return out;
}

void menu_activated(CommandHost& host, const std::shared_ptr<MenuNode>& root, std::uint64_t key,
                    std::optional<WindowId> window) {
    // Keys are searched only under root, so a key from another tree, or of an entry that has since
    // been removed, is ignored.
    const auto* found = root->find_key(key);
    if (!found) return;
    // Copied into a local shared_ptr because found points into a vector that later calls may
    // change.
    const std::shared_ptr<MenuNode> node = *found;
    if (node->kind == Kind::Check) {
        // The check state flips before the page is told, so its handler sees the new value.
        node->checked = !node->checked;
        menu_changed(host, node.get());
    }
    if (node->kind == Kind::Predefined) {
        static const std::map<std::string, WindowOp, std::less<>> kOps = {
            {"Minimize", WindowOp::Minimize}, {"Maximize", WindowOp::ToggleMaximize}, {"Hide", WindowOp::Hide}};
        static const std::map<std::string, std::string, std::less<>> kEditing = {
            {"Copy", "copy"}, {"Cut", "cut"}, {"Paste", "paste"},
            {"SelectAll", "selectAll"}, {"Undo", "undo"}, {"Redo", "redo"}};
        std::optional<WindowEntry> entry;
        // Uses the window the menu was shown in, falling back to the window labelled
        // kDefaultWindowLabel.
        if (window) entry = host.window_entry(*window);
        if (!entry) entry = host.window_by_label(kDefaultWindowLabel);
        // Window operations, editing commands run through execCommand in the window's webview, and
        // CloseWindow all need a window; Quit does not.
        if (auto op = kOps.find(node->predefined); op != kOps.end() && entry) {
            (void)host.send_runtime_message(entry->window, op->second);
        } else if (auto edit = kEditing.find(node->predefined); edit != kEditing.end() && entry) {
            (void)host.eval_script(entry->webview, "document.execCommand('" + edit->second + "');");
        } else if (node->predefined == "CloseWindow" && entry) {
            (void)host.post_close(entry->window);
        } else if (node->predefined == "Quit") {
            host.request_exit(0);
        }
    }
    // Every activation, predefined or not, sends the id to the entry's channel if it has one, then
    // raises a menu event.
    if (node->handler) (void)node->handler->send_json(nlohmann::json(node->id));
    host.menu_event(MenuEvent{node->id});
}

void menu_changed(CommandHost& host, const MenuNode* node) {
    MenuState& state = menu_state(host);
    // Window menus are redrawn only if node is an installed root or lies under one, while trays
    // are told of every change.
    bool shown = state.app_menu && (state.app_menu.get() == node || state.app_menu->reaches(node));
    for (const auto& [window, menu] : state.window_menus)
        shown = shown || menu.get() == node || menu->reaches(node);
    if (shown) show_window_menus(host);
    trays_menu_changed(host, node);
}

base::Result<std::shared_ptr<MenuNode>, InvokeError> read_menu_ref(CommandHost& host, const Invocation& inv,
                                                                   const CommandArg& where,
                                                                   const nlohmann::json& value) {
    // [rid, kind]
    if (!value.is_array() || value.empty() || !value[0].is_number_unsigned())
        return base::err(invalid_arg_type(where, value, "a menu entry as [rid, kind]"));
    // Only the first element, the rid, is used; the kind part of the reference is not checked
    // here.
    const auto rid64 = value[0].get<std::uint64_t>();
    if (rid64 > UINT32_MAX) return base::err(invalid_arg_value(where, value, "a resource id"));
    return find_resource<MenuNode>(host, inv, static_cast<ResourceId>(rid64));
}

namespace {

CommandResult new_entry(CommandHost& host, const Invocation& inv) {
    const auto where = arg(inv, "kind");
    const auto kind_name = TRY(read_string_arg(where));
    const auto kind = kind_from(kind_name);
    if (!kind) return base::err(invalid_arg_value(where, nlohmann::json(kind_name), "a menu entry kind"));
    const auto options = TRY(read_json_arg(arg(inv, "options")));
    std::optional<Channel> handler;
    // The handler is first read as JSON to tell an absent or null value from a real one, and only
    // then read as a channel.
    if (auto h = read_json_arg(arg(inv, "handler")); h && !h->is_null())
        handler = TRY(read_channel_arg(arg(inv, "handler")));
    const auto node = TRY(build_node(host, inv, arg(inv, "options"), kind, options, std::move(handler)));
    // The new entry is added to the caller's table, and the answer is [rid, id].
    const auto rid = caller_resources(host, inv).add(node);
    return nlohmann::json::array({rid, node->id});
}

CommandResult create_default(CommandHost& host, const Invocation& inv) {
    // The default menu is named from the application identity, then added to the caller's
    // resources in the same way as a new entry.
    auto menu = default_menu(host.app().identity().name);
    const auto rid = caller_resources(host, inv).add(menu);
    return nlohmann::json::array({rid, menu->id});
}

// Rows wrap their handlers in on_entry or on_container, so each command receives its node already
// resolved. Both nsapp rows share one handler.
constexpr CommandRow kMenu[] = {
    {"append", on_container<add_items<Place::Append>>},
    {"create_default", create_default},
    {"get", on_container<get>},
    {"insert", on_container<add_items<Place::Insert>>},
    {"is_checked", on_entry<is_checked>},
    {"is_enabled", on_entry<is_enabled>},
    {"items", on_container<items>},
    {"new", new_entry},
    {"popup", on_container<popup>},
    {"prepend", on_container<add_items<Place::Prepend>>},
    {"remove", on_container<remove>},
    {"remove_at", on_container<remove_at>},
    {"set_accelerator", on_entry<set_accelerator>},
    {"set_as_app_menu", on_entry<set_as_app_menu>},
    {"set_as_help_menu_for_nsapp", on_entry<set_as_nsapp_menu>},
    {"set_as_window_menu", on_entry<set_as_window_menu>},
    {"set_as_windows_menu_for_nsapp", on_entry<set_as_nsapp_menu>},
    {"set_checked", on_entry<set_checked>},
    {"set_enabled", on_entry<set_enabled>},
    {"set_icon", on_entry<set_icon>},
    {"set_text", on_entry<set_text>},
    {"text", on_entry<text>},
};

}  // namespace

std::span<const CommandRow> menu_commands() { return kMenu; }

}  // namespace shell::commands
