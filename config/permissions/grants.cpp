// The grant table: the command keys pages may call, each granted to the program's own
// content, the service's site, any of its subdomains over https and the development
// server, in the window "main".

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/permissions/permissions.h"
#include "config/program.h"

namespace dorvi {
namespace {

using namespace std::string_view_literals;


// permissions.h documents these keys as kept in byte order, so a new key goes in its sorted place.
// Each key joins a plugin namespace and a command with '|'.
constexpr std::array kGrantedKeys{
    "plugin:app|bundle_type"sv,
    "plugin:app|identifier"sv,
    "plugin:app|name"sv,
    "plugin:app|register_listener"sv,
    "plugin:app|remove_listener"sv,
    "plugin:app|shell_version"sv,
    "plugin:app|supports_multiple_windows"sv,
    "plugin:app|version"sv,
    "plugin:dorvi-screen|screen_capture_start"sv,
    "plugin:dorvi-screen|screen_capture_stop"sv,
    "plugin:dorvi-screen|screen_list_windows"sv,
    "plugin:event|emit"sv,
    "plugin:event|emit_to"sv,
    "plugin:event|listen"sv,
    "plugin:event|unlisten"sv,
    "plugin:image|from_bytes"sv,
    "plugin:image|from_path"sv,
    "plugin:image|new"sv,
    "plugin:image|rgba"sv,
    "plugin:image|size"sv,
    "plugin:menu|append"sv,
    "plugin:menu|create_default"sv,
    "plugin:menu|get"sv,
    "plugin:menu|insert"sv,
    "plugin:menu|is_checked"sv,
    "plugin:menu|is_enabled"sv,
    "plugin:menu|items"sv,
    "plugin:menu|new"sv,
    "plugin:menu|popup"sv,
    "plugin:menu|prepend"sv,
    "plugin:menu|remove"sv,
    "plugin:menu|remove_at"sv,
    "plugin:menu|set_accelerator"sv,
    "plugin:menu|set_as_app_menu"sv,
    "plugin:menu|set_as_help_menu_for_nsapp"sv,
    "plugin:menu|set_as_window_menu"sv,
    "plugin:menu|set_as_windows_menu_for_nsapp"sv,
    "plugin:menu|set_checked"sv,
    "plugin:menu|set_enabled"sv,
    "plugin:menu|set_icon"sv,
    "plugin:menu|set_text"sv,
    "plugin:menu|text"sv,
    "plugin:notification|batch"sv,
    "plugin:notification|cancel"sv,
    "plugin:notification|check_permissions"sv,
    "plugin:notification|create_channel"sv,
    "plugin:notification|delete_channel"sv,
    "plugin:notification|get_active"sv,
    "plugin:notification|get_pending"sv,
    "plugin:notification|is_permission_granted"sv,
    "plugin:notification|list_channels"sv,
    "plugin:notification|notify"sv,
    "plugin:notification|permission_state"sv,
    "plugin:notification|register_action_types"sv,
    "plugin:notification|register_listener"sv,
    "plugin:notification|remove_active"sv,
    "plugin:notification|remove_listener"sv,
    "plugin:notification|request_permission"sv,
    "plugin:notification|show"sv,
    "plugin:path|basename"sv,
    "plugin:path|dirname"sv,
    "plugin:path|extname"sv,
    "plugin:path|is_absolute"sv,
    "plugin:path|join"sv,
    "plugin:path|normalize"sv,
    "plugin:path|resolve"sv,
    "plugin:path|resolve_directory"sv,
    "plugin:resources|close"sv,
    "plugin:tray|get_by_id"sv,
    "plugin:tray|new"sv,
    "plugin:tray|remove_by_id"sv,
    "plugin:tray|set_icon"sv,
    "plugin:tray|set_icon_as_template"sv,
    "plugin:tray|set_icon_with_as_template"sv,
    "plugin:tray|set_menu"sv,
    "plugin:tray|set_show_menu_on_left_click"sv,
    "plugin:tray|set_temp_dir_path"sv,
    "plugin:tray|set_title"sv,
    "plugin:tray|set_tooltip"sv,
    "plugin:tray|set_visible"sv,
    "plugin:updater|check"sv,
    "plugin:updater|download"sv,
    "plugin:updater|download_and_install"sv,
    "plugin:updater|install"sv,
    "plugin:webview|get_all_webviews"sv,
    "plugin:webview|internal_toggle_devtools"sv,
    "plugin:webview|webview_position"sv,
    "plugin:webview|webview_size"sv,
    "plugin:window|activity_name"sv,
    "plugin:window|available_monitors"sv,
    "plugin:window|close"sv,
    "plugin:window|current_monitor"sv,
    "plugin:window|cursor_position"sv,
    "plugin:window|get_all_windows"sv,
    "plugin:window|inner_position"sv,
    "plugin:window|inner_size"sv,
    "plugin:window|internal_toggle_maximize"sv,
    "plugin:window|is_always_on_top"sv,
    "plugin:window|is_closable"sv,
    "plugin:window|is_decorated"sv,
    "plugin:window|is_enabled"sv,
    "plugin:window|is_focused"sv,
    "plugin:window|is_fullscreen"sv,
    "plugin:window|is_maximizable"sv,
    "plugin:window|is_maximized"sv,
    "plugin:window|is_minimizable"sv,
    "plugin:window|is_minimized"sv,
    "plugin:window|is_resizable"sv,
    "plugin:window|is_visible"sv,
    "plugin:window|minimize"sv,
    "plugin:window|monitor_from_point"sv,
    "plugin:window|outer_position"sv,
    "plugin:window|outer_size"sv,
    "plugin:window|primary_monitor"sv,
    "plugin:window|scale_factor"sv,
    "plugin:window|scene_identifier"sv,
    "plugin:window|set_focus"sv,
    "plugin:window|show"sv,
    "plugin:window|start_dragging"sv,
    "plugin:window|theme"sv,
    "plugin:window|title"sv,
    "plugin:window|toggle_maximize"sv,
    "plugin:window|unminimize"sv,
};

// Unwraps a parser result; a failure becomes shell::GrantPatternError carrying the parser's error,
// so the whole table build stops at the first bad pattern.
template <typename T>
T parsed(base::Result<T> result) {
    if (!result) throw shell::GrantPatternError(std::move(result).error());
    return std::move(result).value();
}

// A grant for one origin, limited to the window kMainWindowLabel. Its window pattern is compiled
// afresh on each call rather than shared.
shell::CommandGrant make_grant(shell::GrantOrigin origin) {
    shell::CommandGrant grant{std::move(origin), {}, {}, std::nullopt};
    grant.window_patterns.reserve(1);
    grant.window_patterns.push_back(parsed(shell::compile_window_pattern(kMainWindowLabel)));
    return grant;
}

shell::CommandGrant make_remote_grant(const std::string& pattern_text) {
    return make_grant(parsed(shell::parse_remote_origin(pattern_text)));
}

}  // namespace

std::span<const std::string_view> granted_command_keys() { return kGrantedKeys; }

shell::AllowedCommands build_allowed_commands(const GrantHosts& hosts) {
    const std::string site = std::string("https://").append(hosts.site_host);
    const std::string subdomains = std::string("https://*.").append(hosts.site_host);
    // Present only when the caller supplied a development host.
    const std::optional<std::string> dev =
        hosts.dev_host ? std::optional(std::string("http://").append(*hosts.dev_host).append(":").append(kDevPort))
                       : std::nullopt;

    shell::AllowedCommands table;
    for (std::string_view key : kGrantedKeys) {
        // Every grant parses its own patterns: nothing is shared between grants.
        std::vector<shell::CommandGrant> grants;
        // Reserves exactly the number of grants pushed below: three, or four with a development
        // host.
        grants.reserve(dev ? 4 : 3);
        grants.push_back(make_grant(shell::LocalOrigin{}));
        grants.push_back(make_remote_grant(site));
        grants.push_back(make_remote_grant(subdomains));
        if (dev) grants.push_back(make_remote_grant(*dev));
        (void)shell::insert_command_grants(table, std::string(key), std::move(grants));
    }
    // Any pattern that throws leaves before this point, so a caller never receives a partly filled
    // table.
    return table;
}

}  // namespace dorvi
