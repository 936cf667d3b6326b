// The webview namespace: the list of web views, their place in the window, the inspector.

#include <string>

#include "shell/commands/command_support.h"

namespace shell::commands {
namespace {

// The web view a command is for: the `label` argument, else the caller.
std::optional<AppCore::WindowEntry> target_webview(AppCore& core, const Invocation& inv) {
    auto label = read_optional_string_arg(arg(inv, "label"));
    if (failed(label, inv)) return std::nullopt;
    auto entry = *label ? core.webview_by_label(**label) : core.webview_entry(inv.message.webview.id());
    if (!entry) inv.resolver.reject_text("webview `" + (*label ? **label : std::string()) + "` not found");
    return entry;
}

}  // namespace

bool webview_command(AppCore& core, Invocation& inv) {
    const std::string& cmd = inv.message.command;
    if (cmd == "get_all_webviews") {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& e : core.window_entries())
            list.push_back({{"windowLabel", e.label}, {"label", e.webview_label}});
        inv.resolver.resolve(std::move(list));
        return true;
    }
    if (cmd == "webview_position" || cmd == "webview_size") {
        auto entry = target_webview(core, inv);
        if (!entry) return true;
        auto bounds = core.runtime()->webview_bounds(entry->webview);
        if (!bounds) inv.resolver.reject_text(bounds.error());
        else if (cmd == "webview_position") inv.resolver.resolve(to_json(bounds->position));
        else inv.resolver.resolve(to_json(bounds->size));
        return true;
    }
    if (cmd == "internal_toggle_devtools") {
        auto entry = target_webview(core, inv);
        if (!entry) return true;
        // Where the window's settings keep the inspector off, the toggle is answered and
        // nothing opens.
        auto toggled = core.runtime()->toggle_devtools(entry->webview);
        if (toggled) inv.resolver.resolve_null();
        else inv.resolver.reject_text(toggled.error());
        return true;
    }
    return false;
}

}  // namespace shell::commands
