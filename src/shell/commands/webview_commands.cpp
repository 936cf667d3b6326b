// The webview namespace: the list of web views, their place in the window, the inspector.

#include <string>

#include "shell/commands/command_support.h"

namespace shell::commands {
namespace {

// The web view a command is for: the `label` argument, else the caller.
base::Result<WindowEntry, InvokeError> target_webview(CommandHost& host, const Invocation& inv) {
    const auto label = TRY(read_optional_string_arg(arg(inv, "label")));
    auto entry = label ? host.webview_by_label(*label) : host.webview_entry(inv.message.webview.id());
    if (!entry) return base::err("webview `" + label.value_or("") + "` not found");
    return std::move(entry).value();
}

CommandResult get_all_webviews(CommandHost& host, const Invocation&) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : host.window_entries())
        list.push_back({{"windowLabel", e.label}, {"label", e.webview_label}});
    return list;
}

base::Result<WebviewBounds, InvokeError> target_bounds(CommandHost& host, const Invocation& inv) {
    const auto entry = TRY(target_webview(host, inv));
    return TRY(host.runtime().webview_bounds(entry.webview));
}

CommandResult webview_position(CommandHost& host, const Invocation& inv) {
    return to_json(TRY(target_bounds(host, inv)).position);
}

CommandResult webview_size(CommandHost& host, const Invocation& inv) {
    return to_json(TRY(target_bounds(host, inv)).size);
}

CommandResult internal_toggle_devtools(CommandHost& host, const Invocation& inv) {
    const auto entry = TRY(target_webview(host, inv));
    // Where the window's settings keep the inspector off, the toggle is answered and
    // nothing opens.
    TRY(host.runtime().toggle_devtools(entry.webview));
    return done();
}

constexpr CommandRow kWebview[] = {
    {"get_all_webviews", get_all_webviews},
    {"internal_toggle_devtools", internal_toggle_devtools},
    {"webview_position", webview_position},
    {"webview_size", webview_size},
};

}  // namespace

std::span<const CommandRow> webview_commands() { return kWebview; }

}  // namespace shell::commands
