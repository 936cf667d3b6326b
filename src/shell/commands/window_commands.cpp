// The window namespace: state queries, monitors, the cursor, and the window actions.

#include <algorithm>
#include <cstdint>
#include <string>

#include "shell/commands/command_support.h"

namespace shell::commands {
namespace {

// The window a window command is for: the `label` argument, else the caller's window.
std::optional<AppCore::WindowEntry> target_window(AppCore& core, const Invocation& inv) {
    auto label = read_optional_string_arg(arg(inv, "label"));
    if (failed(label, inv)) return std::nullopt;
    std::optional<AppCore::WindowEntry> entry =
        *label ? core.window_by_label(**label) : core.window_entry(inv.message.webview.window_id());
    if (!entry)
        inv.resolver.reject_text("window `" + (*label ? **label : std::string()) + "` not found");
    return entry;
}

nlohmann::json monitor_json(const MonitorInfo& m) {
    return {{"name", m.name},
            {"size", to_json(m.size)},
            {"position", to_json(m.position)},
            {"workArea", {{"position", to_json(m.work_position)}, {"size", to_json(m.work_size)}}},
            {"scaleFactor", m.scale_factor}};
}

bool contains(const MonitorInfo& m, double x, double y) {
    return x >= m.position.x && y >= m.position.y && x < double(m.position.x) + m.size.width &&
           y < double(m.position.y) + m.size.height;
}

std::int64_t overlap(const MonitorInfo& m, PhysicalPosition p, PhysicalSize s) {
    const std::int64_t left = std::max<std::int64_t>(m.position.x, p.x);
    const std::int64_t top = std::max<std::int64_t>(m.position.y, p.y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(m.position.x) + m.size.width,
                                                      std::int64_t(p.x) + s.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(m.position.y) + m.size.height,
                                                       std::int64_t(p.y) + s.height);
    return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

// The monitor that holds the window's centre, else the one it overlaps most; none when the
// window is on no monitor at all.
const MonitorInfo* monitor_of(const std::vector<MonitorInfo>& monitors, const WindowState& state) {
    const double cx = state.outer_position.x + state.outer_size.width / 2.0;
    const double cy = state.outer_position.y + state.outer_size.height / 2.0;
    for (const auto& m : monitors)
        if (contains(m, cx, cy)) return &m;
    const MonitorInfo* best = nullptr;
    std::int64_t best_area = 0;
    for (const auto& m : monitors) {
        const auto area = overlap(m, state.outer_position, state.outer_size);
        if (area > best_area) {
            best = &m;
            best_area = area;
        }
    }
    return best;
}

// State queries answered from one look at the window.
bool state_query(AppCore& core, Invocation& inv) {
    using Read = nlohmann::json (*)(const WindowState&);
    struct Query {
        const char* name;
        Read read;
    };
    static constexpr Query kQueries[] = {
        {"scale_factor", [](const WindowState& s) { return nlohmann::json(s.scale_factor); }},
        {"inner_position", [](const WindowState& s) { return to_json(s.inner_position); }},
        {"outer_position", [](const WindowState& s) { return to_json(s.outer_position); }},
        {"inner_size", [](const WindowState& s) { return to_json(s.inner_size); }},
        {"outer_size", [](const WindowState& s) { return to_json(s.outer_size); }},
        {"is_fullscreen", [](const WindowState& s) { return nlohmann::json(s.fullscreen); }},
        {"is_minimized", [](const WindowState& s) { return nlohmann::json(s.minimized); }},
        {"is_maximized", [](const WindowState& s) { return nlohmann::json(s.maximized); }},
        {"is_focused", [](const WindowState& s) { return nlohmann::json(s.focused); }},
        {"is_decorated", [](const WindowState& s) { return nlohmann::json(s.decorated); }},
        {"is_resizable", [](const WindowState& s) { return nlohmann::json(s.resizable); }},
        {"is_maximizable", [](const WindowState& s) { return nlohmann::json(s.maximizable); }},
        {"is_minimizable", [](const WindowState& s) { return nlohmann::json(s.minimizable); }},
        {"is_closable", [](const WindowState& s) { return nlohmann::json(s.closable); }},
        {"is_visible", [](const WindowState& s) { return nlohmann::json(s.visible); }},
        {"is_enabled", [](const WindowState& s) { return nlohmann::json(s.enabled); }},
        {"is_always_on_top", [](const WindowState& s) { return nlohmann::json(s.always_on_top); }},
        {"title", [](const WindowState& s) { return nlohmann::json(s.title); }},
        {"theme", [](const WindowState& s) { return nlohmann::json(s.dark ? "dark" : "light"); }},
    };
    const std::string& cmd = inv.message.command;
    for (const auto& q : kQueries) {
        if (cmd != q.name) continue;
        auto entry = target_window(core, inv);
        if (!entry) return true;
        auto state = core.runtime()->window_state(entry->window);
        if (state) inv.resolver.resolve(q.read(*state));
        else inv.resolver.reject_text(state.error());
        return true;
    }
    return false;
}

bool monitor_query(AppCore& core, Invocation& inv) {
    const std::string& cmd = inv.message.command;
    Runtime& rt = *core.runtime();
    if (cmd == "available_monitors") {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& m : rt.monitors()) list.push_back(monitor_json(m));
        inv.resolver.resolve(std::move(list));
        return true;
    }
    if (cmd == "primary_monitor") {
        const auto monitors = rt.monitors();
        auto it = std::find_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; });
        if (it == monitors.end() && !monitors.empty()) it = monitors.begin();
        inv.resolver.resolve(it == monitors.end() ? nlohmann::json(nullptr) : monitor_json(*it));
        return true;
    }
    if (cmd == "current_monitor") {
        auto entry = target_window(core, inv);
        if (!entry) return true;
        auto state = rt.window_state(entry->window);
        if (!state) {
            inv.resolver.reject_text(state.error());
            return true;
        }
        const auto monitors = rt.monitors();
        const MonitorInfo* m = monitor_of(monitors, *state);
        inv.resolver.resolve(m ? monitor_json(*m) : nlohmann::json(nullptr));
        return true;
    }
    if (cmd == "monitor_from_point") {
        auto x = read_f64_arg(arg(inv, "x"));
        if (failed(x, inv)) return true;
        auto y = read_f64_arg(arg(inv, "y"));
        if (failed(y, inv)) return true;
        nlohmann::json found = nullptr;
        for (const auto& m : rt.monitors()) {
            if (!contains(m, *x, *y)) continue;
            found = monitor_json(m);
            break;
        }
        inv.resolver.resolve(std::move(found));
        return true;
    }
    if (cmd == "cursor_position") {
        auto position = rt.cursor_position();
        if (position) inv.resolver.resolve(to_json(*position));
        else inv.resolver.reject_text(position.error());
        return true;
    }
    return false;
}

bool window_action(AppCore& core, Invocation& inv) {
    const std::string& cmd = inv.message.command;
    struct OpName {
        const char* name;
        WindowOp op;
    };
    static constexpr OpName kOps[] = {
        {"start_dragging", WindowOp::StartDragging},
        {"toggle_maximize", WindowOp::ToggleMaximize},
        {"internal_toggle_maximize", WindowOp::ToggleMaximize},
        {"minimize", WindowOp::Minimize},
        {"unminimize", WindowOp::Unminimize},
        {"show", WindowOp::Show},
        {"set_focus", WindowOp::Focus},
    };
    for (const auto& [name, op] : kOps) {
        if (cmd != name) continue;
        auto entry = target_window(core, inv);
        if (!entry) return true;
        auto done = core.send_runtime_message(entry->window, op);
        if (done) inv.resolver.resolve_null();
        else inv.resolver.reject_text(done.error());
        return true;
    }
    if (cmd == "close") {
        auto entry = target_window(core, inv);
        if (!entry) return true;
        auto posted = core.post_close(entry->window);
        if (posted) inv.resolver.resolve_null();
        else inv.resolver.reject_text(posted.error());
        return true;
    }
    return false;
}

}  // namespace

bool window_command(AppCore& core, Invocation& inv) {
    const std::string& cmd = inv.message.command;
    if (state_query(core, inv) || monitor_query(core, inv) || window_action(core, inv)) return true;
    if (cmd == "get_all_windows") {
        nlohmann::json labels = nlohmann::json::array();
        for (const auto& entry : core.window_entries()) labels.push_back(entry.label);
        inv.resolver.resolve(std::move(labels));
        return true;
    }
    // Mobile platforms' notions; a desktop window has neither.
    if (cmd == "activity_name" || cmd == "scene_identifier") {
        if (target_window(core, inv)) inv.resolver.resolve_null();
        return true;
    }
    return false;
}

}  // namespace shell::commands
