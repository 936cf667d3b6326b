// The menu namespace: native menus made by the page, their entries, popups and window menus.

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "shell/core/command_support.h"

namespace shell::commands {

namespace {

using Kind = MenuNode::Kind;

// Turns page commands into native menus. Options sent by the page are built into trees of shared
// MenuNode entries, each with a process-wide unique key, and every entry is registered in the
// calling webview's resource table and answered as [rid, id]. Later commands find an entry by rid
// through menu_arg, change it, and call menu_changed. menu_changed re-sends a snapshot of every
// installed window menu, taken from the MenuState kept in AppCore, when the changed entry is part
// of one, and always tells the trays. When the runtime reports a click by key, menu_activated
// looks the entry up in the root it was shown with, toggles check entries, runs built-in actions
// for predefined entries, and sends the entry's id to its handler channel.
struct KindName {
    Kind kind;
    const char* name;
};
constexpr KindName kKinds[] = {
    {Kind::Menu, "Menu"},   {Kind::Submenu, "Submenu"}, {Kind::MenuItem, "MenuItem"},
    {Kind::Check, "Check"}, {Kind::Icon, "Icon"},       {Kind::Predefined, "Predefined"},
};

// Falls back to "MenuItem" for any kind missing from kKinds, so callers always get a name to send
// to the page.
const char* kind_text(Kind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.name;
    return "MenuItem";
}
// Exact, case-sensitive match against kKinds; for example "check" gives nullopt, which the callers
// turn into an invalid-value error.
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
// Names match exactly. A Separator has empty text. menu_activated has a built-in action only for
// Minimize, Maximize, Hide, the six editing names, CloseWindow and Quit; the other names only
// reach the entry's handler, if it has one.
constexpr Predefined kPredefined[] = {
    {"Separator", ""},        {"Copy", "Copy"},         {"Cut", "Cut"},
    {"Paste", "Paste"},       {"SelectAll", "Select All"}, {"Undo", "Undo"},
    {"Redo", "Redo"},         {"Minimize", "Minimize"}, {"Maximize", "Maximize"},
    {"Fullscreen", "Toggle Full Screen"}, {"Hide", "Hide"}, {"HideOthers", "Hide Others"},
    {"ShowAll", "Show All"},  {"CloseWindow", "Close Window"}, {"Quit", "Quit"},
    {"About", "About"},       {"Services", "Services"},
};

// Starts at 1, and fetch_add gives each entry a distinct key even across threads. Keys name
// entries in native snapshots and activation callbacks, and they form the default id
// "shell-menu-<key>".
std::atomic<std::uint64_t> next_key{1};

// Which menus are shown as window menus: per window, and the application's.
struct MenuState {
    // Shown in every window that has no entry in window_menus.
    std::shared_ptr<MenuNode> app_menu;
    std::map<WindowId, std::shared_ptr<MenuNode>> window_menus;
};
// Creates the MenuState on first use and stores it in the core. After that, every call reads back
// the same stored object, so all commands share one app menu and one map of window menus.
MenuState& menu_state(AppCore& core) {
    if (auto* state = static_cast<MenuState*>(core.try_get_state(typeid(MenuState)))) return *state;
    core.manage_state(typeid(MenuState), std::make_shared<MenuState>());
    return *static_cast<MenuState*>(core.try_get_state(typeid(MenuState)));
}

// Answers [rid, id, kind]. If the node already has a rid in this webview's table, that rid is
// reused; otherwise the node is added. Either way the page can refer to it later, e.g. [7, "save",
// "MenuItem"].
nlohmann::json entry_json(AppCore& core, const Invocation& inv, const std::shared_ptr<MenuNode>& node) {
    ResourceTable& table = core.resources(inv.message.webview.id());
    const auto rid = table.find(node.get()).value_or(0);
    return nlohmann::json::array({rid ? rid : table.add(node), node->id, kind_text(node->kind)});
}

// Builds an entry from its options; nested item options become entries of their own.
Result<std::shared_ptr<MenuNode>, InvokeError> build_node(AppCore& core, const Invocation& inv,
                                                          const CommandArg& where, std::optional<Kind> kind,
                                                          const nlohmann::json& options,
                                                          std::optional<Channel> handler);

// Each element is either an [rid, kind] array naming an entry that already exists, or an options
// object built into a new entry. The first bad element fails the whole list, so nothing is
// returned for partly valid input.
Result<std::vector<std::shared_ptr<MenuNode>>, InvokeError> build_items(AppCore& core, const Invocation& inv,
                                                                        const CommandArg& where,
                                                                        const nlohmann::json& list) {
    if (!list.is_array()) return err(invalid_arg_type(where, list, "a sequence of menu entries"));
    std::vector<std::shared_ptr<MenuNode>> out;
    for (const auto& item : list) {
        std::shared_ptr<MenuNode> node;
        if (item.is_array()) {
            auto found = read_menu_ref(core, inv, where, item);
            if (!found) return err(std::move(found).error());
            node = *found;
        } else {
            std::optional<Channel> handler;
            // A string handler is read as a channel reference on this webview and document. With
            // document 0 there is nowhere to deliver clicks, so the build fails.
            if (auto h = item.find("handler"); item.is_object() && h != item.end() && h->is_string()) {
                auto id = parse_channel_reference(h->get<std::string>());
                if (!id) return err(invalid_arg_value(where, *h, "a channel"));
                if (inv.message.document == 0) return err(nlohmann::json(kNoMailboxError));
                handler = Channel(inv.message.webview, inv.message.document, *id);
            }
            std::optional<Kind> kind;
            // A "kind" key overrides the kind that build_node would otherwise infer from the
            // options.
            if (auto k = item.find("kind"); item.is_object() && k != item.end() && k->is_string()) {
                kind = kind_from(k->get<std::string>());
                if (!kind) return err(invalid_arg_value(where, *k, "a menu entry kind"));
            }
            auto built = build_node(core, inv, where, kind, item, std::move(handler));
            if (!built) return err(std::move(built).error());
            node = *built;
        }
        // Checked after building or lookup, so a reference to an existing top-level menu is
        // refused as well; a Menu can only be the root of a tree.
        if (node->kind == Kind::Menu) return err(nlohmann::json(std::string("a menu cannot be an entry of another menu")));
        out.push_back(std::move(node));
    }
    return out;
}

// Null options count as {}. With no kind given, the first key found decides: "items" gives
// Submenu, "item" gives Predefined, "checked" gives Check, "icon" gives Icon, and anything else
// gives MenuItem. So {"items":[],"checked":true} is a Submenu and {"text":"Open","checked":false}
// is a Check.
Result<std::shared_ptr<MenuNode>, InvokeError> build_node(AppCore& core, const Invocation& inv,
                                                          const CommandArg& where, std::optional<Kind> kind,
                                                          const nlohmann::json& options,
                                                          std::optional<Channel> handler) {
    if (!options.is_null() && !options.is_object()) return err(invalid_arg_type(where, options, "menu options"));
    const nlohmann::json o = options.is_null() ? nlohmann::json::object() : options;
    auto node = std::make_shared<MenuNode>();
    if (!kind) {
        kind = o.contains("items")       ? Kind::Submenu
               : o.contains("item")      ? Kind::Predefined
               : o.contains("checked")   ? Kind::Check
               : o.contains("icon")      ? Kind::Icon
                                         : Kind::MenuItem;
    }
    node->kind = *kind;
    // The key is taken before any validation, so a build that fails still uses up a key.
    node->key = next_key.fetch_add(1);
    node->handler = std::move(handler);
    // A missing or null key leaves the field's current value; any other type gives a type error
    // naming the argument.
    auto text_of = [&](const char* key, std::string& into) -> Result<void, InvokeError> {
        auto it = o.find(key);
        if (it == o.end() || it->is_null()) return {};
        if (!it->is_string()) return err(invalid_arg_type(where, *it, "a string"));
        into = it->get<std::string>();
        return {};
    };
    auto flag_of = [&](const char* key, bool& into) -> Result<void, InvokeError> {
        auto it = o.find(key);
        if (it == o.end() || it->is_null()) return {};
        if (!it->is_boolean()) return err(invalid_arg_type(where, *it, "a boolean"));
        into = it->get<bool>();
        return {};
    };
    if (auto r = text_of("id", node->id); !r) return err(std::move(r).error());
    // Covers both a missing id and an explicit empty one: an entry with key 12 gets
    // "shell-menu-12".
    if (node->id.empty()) node->id = "shell-menu-" + std::to_string(node->key);
    if (auto r = text_of("text", node->text); !r) return err(std::move(r).error());
    if (auto r = flag_of("enabled", node->enabled); !r) return err(std::move(r).error());
    if (auto r = flag_of("checked", node->checked); !r) return err(std::move(r).error());
    std::string accelerator;
    if (auto r = text_of("accelerator", accelerator); !r) return err(std::move(r).error());
    // An empty accelerator string is the same as none.
    if (!accelerator.empty()) node->accelerator = accelerator;
    // Read for every kind, not only Icon.
    if (auto it = o.find("icon"); it != o.end() && !it->is_null()) {
        auto icon = read_image_value(core, inv, where, *it);
        if (!icon) return err(std::move(icon).error());
        node->icon = std::move(icon).value();
    }
    // "item" is either a name string or an object whose first key is the name, in nlohmann's
    // sorted key order: {"About":{...}} gives "About". An unknown or missing name is an
    // invalid-value error. Text the page left empty is taken from kPredefined.
    if (node->kind == Kind::Predefined) {
        auto it = o.find("item");
        std::string name = it != o.end() && it->is_string() ? it->get<std::string>() : "";
        if (it != o.end() && it->is_object() && !it->empty()) name = it->begin().key();  // {"About": {...}}
        auto known = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                                  [&](const Predefined& p) { return name == p.name; });
        if (known == std::end(kPredefined))
            return err(invalid_arg_value(where, it != o.end() ? *it : nlohmann::json(nullptr), "a predefined menu entry"));
        node->predefined = known->name;
        if (node->text.empty()) node->text = known->text;
    }
    if (auto it = o.find("items"); it != o.end() && !it->is_null()) {
        // Refused when is_container() is false. Otherwise build_items runs, which calls back into
        // build_node for each nested options object.
        if (!node->is_container()) return err(invalid_arg_value(where, *it, "no items for this kind of entry"));
        auto items = build_items(core, inv, where, *it);
        if (!items) return err(std::move(items).error());
        node->items = std::move(items).value();
    }
    return node;
}

// Copies the fields into a NativeMenuItem and recurses through the children of Menu and Submenu
// entries. Predefined entries other than Separator go out like plain entries with their text. Only
// the key ties a native item back to its MenuNode.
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

// For each window, sends its own menu, else the app menu, else an empty list. The callback keeps
// only a weak reference to the core, so it never keeps the core alive. It holds the menu root, so
// find_key can still search the tree that was shown. The window is passed along so predefined
// actions go to the window clicked. The result of set_window_menu is ignored.
void show_window_menus(AppCore& core) {
    MenuState& state = menu_state(core);
    for (const auto& entry : core.window_entries()) {
        auto it = state.window_menus.find(entry.window);
        std::shared_ptr<MenuNode> menu = it != state.window_menus.end() ? it->second : state.app_menu;
        std::weak_ptr<AppCore> weak = core.shared_from_this();
        const WindowId window = entry.window;
        (void)core.runtime()->set_window_menu(
            window, menu ? menu_snapshot(*menu) : std::vector<NativeMenuItem>{},
            [weak, menu, window](std::uint64_t key) {
                if (auto c = weak.lock(); c && menu) menu_activated(*c, menu, key, window);
            });
    }
}

// On any failure this settles the invocation and returns nullptr, so callers just stop. An
// optional "kind" argument must equal the entry's kind name; "Check" sent for a MenuItem's rid is
// rejected as not of that kind.
std::shared_ptr<MenuNode> menu_arg(AppCore& core, const Invocation& inv) {
    auto rid = read_u32_arg(arg(inv, "rid"));
    if (failed(rid, inv)) return nullptr;
    auto node = core.resources(inv.message.webview.id()).get<MenuNode>(*rid, "a menu entry");
    if (!node) {
        inv.resolver.reject_text(node.error());
        return nullptr;
    }
    auto kind = read_optional_string_arg(arg(inv, "kind"));
    if (failed(kind, inv)) return nullptr;
    if (*kind && **kind != kind_text((*node)->kind)) {
        inv.resolver.reject_text(ResourceTable::not_of_kind(*rid, "a " + **kind));
        return nullptr;
    }
    return *node;
}

// Returns true once it has settled the invocation. It returns false for commands it does not
// handle, so menu_command can pass them on to entry_command.
bool container_command(AppCore& core, Invocation& inv, const std::shared_ptr<MenuNode>& menu) {
    const std::string& cmd = inv.message.command;
    auto& items = menu->items;
    if (cmd == "append" || cmd == "prepend" || cmd == "insert") {
        auto where = arg(inv, "items");
        auto list = read_json_arg(where);
        if (failed(list, inv)) return true;
        // One entry alone is taken as a list of one.
        if (list->is_array() && !list->empty() && list->at(0).is_number()) *list = nlohmann::json::array({*list});
        if (!list->is_array()) *list = nlohmann::json::array({*list});
        auto built = build_items(core, inv, where, *list);
        if (failed(built, inv)) return true;
        // prepend inserts at 0 and append at the end. insert clamps its position, so position 99
        // in a menu of 3 entries acts as append.
        std::size_t at = cmd == "append" ? items.size() : 0;
        if (cmd == "insert") {
            auto position = read_u32_arg(arg(inv, "position"));
            if (failed(position, inv)) return true;
            at = std::min<std::size_t>(*position, items.size());
        }
        // Refuses a new child that is this menu or contains it. Such a cycle would make reaches,
        // find_key and native recurse without end. The check runs before insertion, so a rejected
        // call changes nothing.
        for (auto& node : *built) {
            if (node.get() == menu.get() || node->reaches(menu.get())) {
                inv.resolver.reject_text("a menu entry cannot hold itself");
                return true;
            }
        }
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), built->begin(), built->end());
        menu_changed(core, menu.get());
        inv.resolver.resolve_null();
        return true;
    }
    if (cmd == "remove") {
        auto where = arg(inv, "item");
        auto ref = read_json_arg(where);
        if (failed(ref, inv)) return true;
        auto node = read_menu_ref(core, inv, where, *ref);
        if (failed(node, inv)) return true;
        // Matches by pointer. An entry added twice loses only its first occurrence.
        auto it = std::find(items.begin(), items.end(), *node);
        if (it == items.end()) {
            inv.resolver.reject_text("the entry `" + (*node)->id + "` is not in this menu");
            return true;
        }
        items.erase(it);
        menu_changed(core, menu.get());
        inv.resolver.resolve_null();
        return true;
    }
    if (cmd == "remove_at") {
        auto position = read_u32_arg(arg(inv, "position"));
        if (failed(position, inv)) return true;
        // A position past the end changes nothing and answers null instead of an error.
        if (*position >= items.size()) {
            inv.resolver.resolve_null();
            return true;
        }
        auto node = items[*position];
        items.erase(items.begin() + *position);
        menu_changed(core, menu.get());
        // Answers with the removed entry as [rid, id, kind], registering it if it had no rid.
        inv.resolver.resolve(entry_json(core, inv, node));
        return true;
    }
    if (cmd == "items") {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& node : items) list.push_back(entry_json(core, inv, node));
        inv.resolver.resolve(std::move(list));
        return true;
    }
    if (cmd == "get") {
        auto id = read_string_arg(arg(inv, "id"));
        if (failed(id, inv)) return true;
        // Searches direct children only and returns the first with that id, or null.
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& n) { return n->id == *id; });
        inv.resolver.resolve(it == items.end() ? nlohmann::json(nullptr) : entry_json(core, inv, *it));
        return true;
    }
    if (cmd == "popup") {
        auto label = read_optional_string_arg(arg(inv, "window"));
        if (failed(label, inv)) return true;
        // Uses the named window, or else the caller's own window. When the caller's window is not
        // found, the message shows an empty label.
        auto entry = *label ? core.window_by_label(**label) : core.window_entry(inv.message.webview.window_id());
        if (!entry) {
            inv.resolver.reject_text("window `" + label->value_or("") + "` not found");
            return true;
        }
        auto at_arg = arg(inv, "at");
        auto at_json = read_json_arg(at_arg);
        if (failed(at_json, inv)) return true;
        std::optional<PhysicalPosition> at;
        if (!at_json->is_null()) {
            nlohmann::json p = *at_json;
            bool logical = false;
            // Accepts {"Logical":{x,y}}, {"Physical":{x,y}}, or a flat {x,y} that counts as
            // logical only with "type":"Logical". Logical values are multiplied by the window's
            // scale factor (1.0 if unknown) and truncated toward zero: x 10.6, y 4 at scale 1.5
            // give (15, 6).
            if (p.contains("Logical")) p = p["Logical"], logical = true;
            else if (p.contains("Physical")) p = p["Physical"];
            else if (p.value("type", "") == "Logical") logical = true;
            if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() || !p["y"].is_number()) {
                inv.resolver.reject(invalid_arg_value(at_arg, *at_json, "a position {x, y}"));
                return true;
            }
            double scale = 1.0;
            if (logical) {
                if (auto state = core.runtime()->window_state(entry->window)) scale = state->scale_factor;
            }
            at = PhysicalPosition{static_cast<std::int32_t>(p["x"].get<double>() * scale),
                                  static_cast<std::int32_t>(p["y"].get<double>() * scale)};
        }
        std::weak_ptr<AppCore> weak = core.shared_from_this();
        const WindowId window = entry->window;
        // Same lifetime scheme as show_window_menus: a weak core, a held root, and the target
        // window for predefined actions.
        auto shown = core.runtime()->popup_menu(window, menu_snapshot(*menu), at, [weak, menu, window](std::uint64_t key) {
            if (auto c = weak.lock()) menu_activated(*c, menu, key, window);
        });
        if (shown) inv.resolver.resolve_null();
        else inv.resolver.reject_text(shown.error());
        return true;
    }
    return false;
}

// The window menu a command installs: answered with the one it replaced, if any.
bool install_command(AppCore& core, Invocation& inv, const std::shared_ptr<MenuNode>& menu) {
    const std::string& cmd = inv.message.command;
    MenuState& state = menu_state(core);
    std::shared_ptr<MenuNode> previous;
    // std::exchange installs the new menu and hands back the one it replaced, possibly null.
    if (cmd == "set_as_app_menu") {
        previous = std::exchange(state.app_menu, menu);
    } else if (cmd == "set_as_window_menu") {
        auto label = read_optional_string_arg(arg(inv, "window"));
        if (failed(label, inv)) return true;
        auto entry = *label ? core.window_by_label(**label) : core.window_entry(inv.message.webview.window_id());
        if (!entry) {
            inv.resolver.reject_text("window `" + label->value_or("") + "` not found");
            return true;
        }
        // operator[] creates an empty slot for a window that had none.
        auto& slot = state.window_menus[entry->window];
        previous = std::exchange(slot, menu);
    } else {
        return false;
    }
    // Every window is refreshed, since a window without its own menu shows the app menu.
    show_window_menus(core);
    // Answers [rid, id] of the replaced menu, registering it in this webview's table if needed;
    // null when nothing was replaced.
    inv.resolver.resolve(previous ? nlohmann::json::array({entry_json(core, inv, previous)[0], previous->id})
                                  : nlohmann::json(nullptr));
    return true;
}

// Getters answer and return early. Setters fall through to the shared tail, which calls
// menu_changed and answers null. Unknown commands return false.
bool entry_command(AppCore& core, Invocation& inv, const std::shared_ptr<MenuNode>& node) {
    const std::string& cmd = inv.message.command;
    // Only a top-level Menu lacks text; every other kind can be read and renamed.
    const bool has_text = node->kind != Kind::Menu;
    if (cmd == "text" || cmd == "set_text") {
        if (!has_text) {
            inv.resolver.reject_text("a menu has no text");
            return true;
        }
        if (cmd == "text") {
            inv.resolver.resolve(nlohmann::json(node->text));
            return true;
        }
        auto text = read_string_arg(arg(inv, "text"));
        if (failed(text, inv)) return true;
        node->text = *text;
    } else if (cmd == "is_enabled") {
        inv.resolver.resolve(nlohmann::json(node->enabled));
        return true;
    } else if (cmd == "set_enabled") {
        auto enabled = read_bool_arg(arg(inv, "enabled"));
        if (failed(enabled, inv)) return true;
        node->enabled = *enabled;
    } else if (cmd == "set_accelerator") {
        // Containers and predefined entries are refused here, though build_node stores an
        // accelerator for any kind. A null argument clears the accelerator.
        if (node->is_container() || node->kind == Kind::Predefined) {
            inv.resolver.reject_text("this kind of menu entry has no accelerator");
            return true;
        }
        auto accelerator = read_optional_string_arg(arg(inv, "accelerator"));
        if (failed(accelerator, inv)) return true;
        node->accelerator = *accelerator;
    } else if (cmd == "is_checked" || cmd == "set_checked") {
        if (node->kind != Kind::Check) {
            inv.resolver.reject_text("only a check entry is checked or not");
            return true;
        }
        if (cmd == "is_checked") {
            inv.resolver.resolve(nlohmann::json(node->checked));
            return true;
        }
        auto checked = read_bool_arg(arg(inv, "checked"));
        if (failed(checked, inv)) return true;
        node->checked = *checked;
    } else if (cmd == "set_icon") {
        if (node->kind != Kind::Icon) {
            inv.resolver.reject_text("only an icon entry has an icon");
            return true;
        }
        auto where = arg(inv, "icon");
        auto value = read_json_arg(where);
        if (failed(value, inv)) return true;
        // Null removes the icon; any other value must read as an image.
        if (value->is_null()) {
            node->icon.reset();
        } else {
            auto icon = read_image_value(core, inv, where, *value);
            if (failed(icon, inv)) return true;
            node->icon = std::move(icon).value();
        }
    } else {
        return false;
    }
    menu_changed(core, node.get());
    inv.resolver.resolve_null();
    return true;
}

// An unknown name leaves predefined and text empty, since the loop then matches nothing.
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
    // Key and default id are assigned just as in build_node, so these entries look the same as
    // ones made by the page.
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
    // Each predefined() call makes a distinct entry, so the two CloseWindow entries have different
    // keys.
    auto menu = submenu("", {
        submenu("File", {predefined("CloseWindow"), predefined("Quit")}),
        submenu("Edit", {predefined("Undo"), predefined("Redo"), predefined("Separator"), predefined("Cut"),
                         predefined("Copy"), predefined("Paste"), predefined("Separator"), predefined("SelectAll")}),
        submenu("View", {predefined("Fullscreen")}),
        submenu("Window", {predefined("Minimize"), predefined("Maximize"), predefined("Separator"),
                           predefined("CloseWindow")}),
        submenu("Help", {}),
    });
    // The root is made through submenu() for its key and id, then marked as a Menu so it can be
    // installed as a window menu.
    menu->kind = Kind::Menu;
    // Help is the last item, so it gets About with text "About <app_name>", e.g. "About Notes".
    menu->items.back()->items.push_back(predefined("About"));
    menu->items.back()->items.back()->text = "About " + app_name;
    return menu;
}

}  // namespace

// Depth-first over descendants only; the node itself is not matched. This ends only because
// container_command keeps the tree free of cycles.
bool MenuNode::reaches(const MenuNode* node) const {
    for (const auto& child : items)
        if (child.get() == node || child->reaches(node)) return true;
    return false;
}

// Pre-order depth-first search that skips the root's own key. It returns the address of the stored
// shared_ptr, which stays valid only until that items vector changes.
const std::shared_ptr<MenuNode>* MenuNode::find_key(std::uint64_t wanted) const {
    for (const auto& child : items) {
        if (child->key == wanted) return &child;
        if (auto found = child->find_key(wanted)) return found;
    }
    return nullptr;
}

// The root itself is left out; only its children become native items. The snapshot is a copy, so
// later edits reach the platform only through menu_changed.
std::vector<NativeMenuItem> menu_snapshot(const MenuNode& menu) {
    std::vector<NativeMenuItem> out;
    for (const auto& child : menu.items) out.push_back(native(*child));
    return out;
}

void menu_activated(AppCore& core, const std::shared_ptr<MenuNode>& root, std::uint64_t key,
                    std::optional<WindowId> window) {
    // The search uses the root the menu was shown with, so an entry removed from that tree since
    // then is silently ignored.
    const auto* found = root->find_key(key);
    if (!found) return;
    // Copying the shared_ptr keeps the entry alive even if the calls below change the tree.
    const std::shared_ptr<MenuNode> node = *found;
    // The check is flipped before the handler is told, and the native menus are re-sent to show
    // it.
    if (node->kind == Kind::Check) {
        node->checked = !node->checked;
        menu_changed(core, node.get());
    }
    if (node->kind == Kind::Predefined) {
        static const std::map<std::string, WindowOp, std::less<>> kOps = {
            {"Minimize", WindowOp::Minimize}, {"Maximize", WindowOp::ToggleMaximize}, {"Hide", WindowOp::Hide}};
        static const std::map<std::string, std::string, std::less<>> kEditing = {
            {"Copy", "copy"}, {"Cut", "cut"}, {"Paste", "paste"},
            {"SelectAll", "selectAll"}, {"Undo", "undo"}, {"Redo", "redo"}};
        // Actions go to the window the menu was shown in, or else the window labelled "main".
        // Without either, only Quit and the handler still act.
        std::optional<AppCore::WindowEntry> entry;
        if (window) entry = core.window_entry(*window);
        if (!entry) entry = core.window_by_label("main");
        if (auto op = kOps.find(node->predefined); op != kOps.end() && entry) {
            (void)core.send_runtime_message(entry->window, op->second);
        } else if (auto edit = kEditing.find(node->predefined); edit != kEditing.end() && entry) {
            (void)core.eval_script(entry->webview, "document.execCommand('" + edit->second + "');");
        } else if (node->predefined == "CloseWindow" && entry) {
            (void)core.post_close(entry->window);
        } else if (node->predefined == "Quit") {
            core.request_exit(0);
        }
    }
    // Every clicked entry, predefined or not, sends its id to its handler. Send failures are
    // ignored.
    if (node->handler) (void)node->handler->send_json(nlohmann::json(node->id));
}

// Window menus are re-sent only when the node is an installed menu or lies inside one. Trays are
// told in every case.
void menu_changed(AppCore& core, const MenuNode* node) {
    MenuState& state = menu_state(core);
    bool shown = state.app_menu && (state.app_menu.get() == node || state.app_menu->reaches(node));
    for (const auto& [window, menu] : state.window_menus)
        shown = shown || menu.get() == node || menu->reaches(node);
    if (shown) show_window_menus(core);
    trays_menu_changed(core, node);
}

// Only the first element, the rid, is used. It must be an unsigned JSON number: negative or
// fractional values are type errors, and values above UINT32_MAX are invalid-value errors.
Result<std::shared_ptr<MenuNode>, InvokeError> read_menu_ref(AppCore& core, const Invocation& inv,
                                                             const CommandArg& where, const nlohmann::json& value) {
    // [rid, kind]
    if (!value.is_array() || value.empty() || !value[0].is_number_unsigned())
        return err(invalid_arg_type(where, value, "a menu entry as [rid, kind]"));
    const auto rid64 = value[0].get<std::uint64_t>();
    if (rid64 > UINT32_MAX) return err(invalid_arg_value(where, value, "a resource id"));
    auto node = core.resources(inv.message.webview.id()).get<MenuNode>(static_cast<ResourceId>(rid64), "a menu entry");
    if (!node) return err(nlohmann::json(node.error()));
    return *node;
}

// The entry point. "new" and "create_default" build and register a tree. The names in kAll need an
// existing entry by rid. Any other command returns false so another namespace can take it.
bool menu_command(AppCore& core, Invocation& inv) {
    const std::string& cmd = inv.message.command;
    if (cmd == "new") {
        auto where = arg(inv, "kind");
        auto kind_name = read_string_arg(where);
        if (failed(kind_name, inv)) return true;
        auto kind = kind_from(*kind_name);
        if (!kind) {
            inv.resolver.reject(invalid_arg_value(where, nlohmann::json(*kind_name), "a menu entry kind"));
            return true;
        }
        auto options = read_json_arg(arg(inv, "options"));
        if (failed(options, inv)) return true;
        std::optional<Channel> handler;
        // Read once as raw JSON to tell an absent or null handler from a given one, then again as
        // a channel.
        if (auto h = read_json_arg(arg(inv, "handler")); h && !h->is_null()) {
            auto channel = read_channel_arg(arg(inv, "handler"));
            if (failed(channel, inv)) return true;
            handler = std::move(channel).value();
        }
        auto node = build_node(core, inv, arg(inv, "options"), kind, *options, std::move(handler));
        if (failed(node, inv)) return true;
        const auto rid = core.resources(inv.message.webview.id()).add(*node);
        // Answers only [rid, id], unlike entry_json's three elements.
        inv.resolver.resolve(nlohmann::json::array({rid, (*node)->id}));
        return true;
    }
    if (cmd == "create_default") {
        auto menu = default_menu(core.settings().identity.name);
        const auto rid = core.resources(inv.message.webview.id()).add(menu);
        inv.resolver.resolve(nlohmann::json::array({rid, menu->id}));
        return true;
    }
    static constexpr const char* kAll[] = {
        "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
        "text", "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon",
    };
    if (std::find_if(std::begin(kAll), std::end(kAll), [&](const char* c) { return cmd == c; }) == std::end(kAll))
        return false;
    auto node = menu_arg(core, inv);
    if (!node) return true;
    // Accepted and ignored for submenus, refused for other kinds.
    if (cmd == "set_as_windows_menu_for_nsapp" || cmd == "set_as_help_menu_for_nsapp") {
        // Menus of the macOS application menu bar; nothing to do on this desktop.
        if (node->kind != Kind::Submenu) inv.resolver.reject_text("only a submenu can be set so");
        else inv.resolver.resolve_null();
        return true;
    }
    if (cmd == "set_as_app_menu" || cmd == "set_as_window_menu") {
        if (node->kind != Kind::Menu) {
            inv.resolver.reject_text("only a menu can be a window's menu");
            return true;
        }
        return install_command(core, inv, node);
    }
    // Container commands come first. A container command that container_command does not know,
    // such as "text" on a submenu, goes on to entry_command.
    if (node->is_container() && container_command(core, inv, node)) return true;
    // Container-only commands sent to a plain entry are refused here rather than reaching
    // entry_command.
    if (!node->is_container() && (cmd == "append" || cmd == "prepend" || cmd == "insert" || cmd == "remove" ||
                                  cmd == "remove_at" || cmd == "items" || cmd == "get" || cmd == "popup")) {
        inv.resolver.reject_text("the entry `" + node->id + "` is not a menu");
        return true;
    }
    return entry_command(core, inv, node);
}

}  // namespace shell::commands
