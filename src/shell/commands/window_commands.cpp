// The window namespace: state queries, monitors, the cursor, and the window actions.

#include <algorithm>
#include <cstdint>
#include <string>

#include "shell/commands/command_support.h"

namespace shell::commands {
namespace {

// The work area goes out as its own position and size under workArea, beside the monitor's full
// bounds; every position and size is written by to_json.
nlohmann::json monitor_json(const MonitorInfo& m) {
    return {{"name", m.name},
            {"size", to_json(m.size)},
            {"position", to_json(m.position)},
            {"workArea", {{"position", to_json(m.work_position)}, {"size", to_json(m.work_size)}}},
            {"scaleFactor", m.scale_factor}};
}

// Bounds are half-open: the left and top edges belong to the monitor, the right and bottom ones do
// not. So with two monitors 1920 wide at x=0 and x=1920, the point x=1920 falls only in the
// second. The far edges are summed as doubles, so position plus size cannot overflow.
bool contains(const MonitorInfo& m, double x, double y) {
    return x >= m.position.x && y >= m.position.y && x < double(m.position.x) + m.size.width &&
           y < double(m.position.y) + m.size.height;
}

// The area where the monitor and the rectangle at p of size s intersect, in 64 bits; 0 when they
// are apart or only touch. Example: a 1920x1080 monitor at 0,0 and a 400x300 window at 1800,100
// give right 1920 and bottom 400, so 120*300 = 36000.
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
    // The centre is taken in doubles, so an odd size gives a half pixel: a window at 100,50 of
    // 801x600 has its centre at 500.5, 350.
    const double cx = state.outer_position.x + state.outer_size.width / 2.0;
    const double cy = state.outer_position.y + state.outer_size.height / 2.0;
    // The first monitor in the runtime's order that holds the centre wins.
    for (const auto& m : monitors)
        if (contains(m, cx, cy)) return &m;
    // Only an area above zero can be picked, and on equal areas the earlier monitor stays.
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

// The state of the window a query is for.
base::Result<WindowState, InvokeError> target_state(CommandHost& host, const Invocation& inv) {
    const auto entry = TRY(window_arg(host, inv, "label"));
    return TRY(host.runtime().window_state(entry.window));
}

// Positions and sizes go through to_json, and any other field type (the flags, the scale factor,
// the title) becomes JSON as it is. For those two types the plain overloads are exact matches, so
// they win over the template.
nlohmann::json state_json(PhysicalPosition p) { return to_json(p); }
nlohmann::json state_json(PhysicalSize s) { return to_json(s); }
template <typename T>
nlohmann::json state_json(const T& value) {
    return nlohmann::json(value);
}

// A state query answered from one look at the window.
template <auto Field>
CommandResult state_query(CommandHost& host, const Invocation& inv) {
    // Field is a pointer to a WindowState member. Each query reads the window's state afresh and
    // answers with that one member; a bad label or a failed read is returned as the error.
    return state_json(TRY(target_state(host, inv)).*Field);
}

CommandResult theme(CommandHost& host, const Invocation& inv) {
    return nlohmann::json(TRY(target_state(host, inv)).dark ? "dark" : "light");
}

CommandResult available_monitors(CommandHost& host, const Invocation&) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : host.runtime().monitors()) list.push_back(monitor_json(m));
    return list;
}

CommandResult primary_monitor(CommandHost& host, const Invocation&) {
    // Answers the monitor marked primary, else the first one listed, else JSON null when the
    // runtime lists none.
    const auto monitors = host.runtime().monitors();
    auto it = std::find_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; });
    if (it == monitors.end() && !monitors.empty()) it = monitors.begin();
    return it == monitors.end() ? nlohmann::json(nullptr) : monitor_json(*it);
}

CommandResult current_monitor(CommandHost& host, const Invocation& inv) {
    const auto state = TRY(target_state(host, inv));
    const auto monitors = host.runtime().monitors();
    const MonitorInfo* m = monitor_of(monitors, state);
    return m ? monitor_json(*m) : nlohmann::json(nullptr);
}

CommandResult monitor_from_point(CommandHost& host, const Invocation& inv) {
    // Both coordinates are required numbers. The answer is the first monitor holding the point,
    // else null.
    const double x = TRY(read_f64_arg(arg(inv, "x")));
    const double y = TRY(read_f64_arg(arg(inv, "y")));
    for (const auto& m : host.runtime().monitors())
        if (contains(m, x, y)) return monitor_json(m);
    return nlohmann::json(nullptr);
}

CommandResult cursor_position(CommandHost& host, const Invocation&) {
    return to_json(TRY(host.runtime().cursor_position()));
}

template <WindowOp Op>
CommandResult window_action(CommandHost& host, const Invocation& inv) {
    const auto entry = TRY(window_arg(host, inv, "label"));
    // Off the loop thread the operation is only queued, so done() answers before it happens and
    // its own failure is never reported.
    TRY(host.send_runtime_message(entry.window, Op));
    return done();
}

CommandResult close(CommandHost& host, const Invocation& inv) {
    const auto entry = TRY(window_arg(host, inv, "label"));
    // done() means only that the close request is queued: page listeners and window event hooks
    // may still keep the window open.
    TRY(host.post_close(entry.window));
    return done();
}

CommandResult get_all_windows(CommandHost& host, const Invocation&) {
    nlohmann::json labels = nlohmann::json::array();
    for (const auto& entry : host.window_entries()) labels.push_back(entry.label);
    return labels;
}

// Mobile platforms' notions; a desktop window has neither.
CommandResult mobile_only(CommandHost& host, const Invocation& inv) {
    // The window is still looked up, so an unknown label is an error rather than done().
    TRY(window_arg(host, inv, "label"));
    return done();
}

// Both toggle names share one handler, and activity_name and scene_identifier both answer through
// mobile_only.
constexpr CommandRow kWindow[] = {
    {"activity_name", mobile_only},
    {"available_monitors", available_monitors},
    {"close", close},
    {"current_monitor", current_monitor},
    {"cursor_position", cursor_position},
    {"get_all_windows", get_all_windows},
    {"inner_position", state_query<&WindowState::inner_position>},
    {"inner_size", state_query<&WindowState::inner_size>},
    {"internal_toggle_maximize", window_action<WindowOp::ToggleMaximize>},
    {"is_always_on_top", state_query<&WindowState::always_on_top>},
    {"is_closable", state_query<&WindowState::closable>},
    {"is_decorated", state_query<&WindowState::decorated>},
    {"is_enabled", state_query<&WindowState::enabled>},
    {"is_focused", state_query<&WindowState::focused>},
    {"is_fullscreen", state_query<&WindowState::fullscreen>},
    {"is_maximizable", state_query<&WindowState::maximizable>},
    {"is_maximized", state_query<&WindowState::maximized>},
    {"is_minimizable", state_query<&WindowState::minimizable>},
    {"is_minimized", state_query<&WindowState::minimized>},
    {"is_resizable", state_query<&WindowState::resizable>},
    {"is_visible", state_query<&WindowState::visible>},
    {"minimize", window_action<WindowOp::Minimize>},
    {"monitor_from_point", monitor_from_point},
    {"outer_position", state_query<&WindowState::outer_position>},
    {"outer_size", state_query<&WindowState::outer_size>},
    {"primary_monitor", primary_monitor},
    {"scale_factor", state_query<&WindowState::scale_factor>},
    {"scene_identifier", mobile_only},
    {"set_focus", window_action<WindowOp::Focus>},
    {"show", window_action<WindowOp::Show>},
    {"start_dragging", window_action<WindowOp::StartDragging>},
    {"theme", theme},
    {"title", state_query<&WindowState::title>},
    {"toggle_maximize", window_action<WindowOp::ToggleMaximize>},
    {"unminimize", window_action<WindowOp::Unminimize>},
};

}  // namespace

base::Result<WindowEntry, InvokeError> window_arg(CommandHost& host, const Invocation& inv, std::string_view key) {
    const auto label = TRY(read_optional_string_arg(arg(inv, key)));
    // A given label picks that window; without one, the window of the calling web view is used. An
    // argument that is not a string fails in read_optional_string_arg, and that error is returned.
    auto entry = label ? host.window_by_label(*label) : host.window_entry(inv.message.webview.window_id());
    if (!entry) return base::err("window `" + label.value_or("") + "` not found");
    return std::move(entry).value();
}

std::span<const CommandRow> window_commands() { return kWindow; }

}  // namespace shell::commands
