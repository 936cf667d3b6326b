// The shell's own page commands: window, event and app namespaces.

#include <string>
#include <string_view>

#include "shell/core/app_core.h"

namespace shell {

namespace {

// Answers with the reader's error and reports whether it failed.
template <typename T>
bool failed(const Result<T, InvokeError>& result, const Invocation& inv) {
    if (result) return false;
    inv.resolver.reject(result.error());
    return true;
}

CommandArg arg(const Invocation& inv, std::string_view key) {
    return CommandArg{inv.message.command, key, inv.message, &inv.grants};
}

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

bool window_command(AppCore& core, Invocation& inv) {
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
    if (cmd == "is_maximized") {
        auto entry = target_window(core, inv);
        if (!entry) return true;
        auto maximized = core.runtime()->is_maximized(entry->window);
        if (maximized) inv.resolver.resolve(nlohmann::json(*maximized));
        else inv.resolver.reject_text(maximized.error());
        return true;
    }
    return false;
}

bool event_command(AppCore& core, Invocation& inv) {
    const std::string& cmd = inv.message.command;
    if (cmd == "listen") {
        auto event = read_string_arg(arg(inv, "event"));
        if (failed(event, inv)) return true;
        if (!is_valid_event_name(*event)) {
            inv.resolver.reject_text("invalid event name `" + *event + "`");
            return true;
        }
        auto target_json = read_json_arg(arg(inv, "target"));
        if (failed(target_json, inv)) return true;
        auto target = event_target_from_json(*target_json);
        if (!target) {
            inv.resolver.reject_text(target.error());
            return true;
        }
        auto handler = read_u32_arg(arg(inv, "handler"));
        if (failed(handler, inv)) return true;
        const auto id = core.listen(*event, *target, inv.message.webview.id(), *handler);
        inv.resolver.resolve(nlohmann::json(id));
        return true;
    }
    if (cmd == "unlisten") {
        auto event = read_string_arg(arg(inv, "event"));
        if (failed(event, inv)) return true;
        auto id = read_u32_arg(arg(inv, "eventId"));
        if (failed(id, inv)) return true;
        core.unlisten(*event, *id);
        inv.resolver.resolve_null();
        return true;
    }
    if (cmd == "emit" || cmd == "emit_to") {
        std::optional<EventTarget> target;
        if (cmd == "emit_to") {
            auto target_json = read_json_arg(arg(inv, "target"));
            if (failed(target_json, inv)) return true;
            auto parsed = event_target_from_json(*target_json);
            if (!parsed) {
                inv.resolver.reject_text(parsed.error());
                return true;
            }
            target = *parsed;
        }
        auto event = read_string_arg(arg(inv, "event"));
        if (failed(event, inv)) return true;
        auto payload = read_json_arg(arg(inv, "payload"));
        if (failed(payload, inv)) return true;
        auto sent = core.emit_event(std::move(target), *event, std::move(*payload));
        if (sent) inv.resolver.resolve_null();
        else inv.resolver.reject_text(sent.error());
        return true;
    }
    return false;
}

bool app_command(AppCore& core, Invocation& inv) {
    const std::string& cmd = inv.message.command;
    const AppIdentity& id = core.settings().identity;
    if (cmd == "version") inv.resolver.resolve(nlohmann::json(id.version));
    else if (cmd == "name") inv.resolver.resolve(nlohmann::json(id.name));
    else if (cmd == "identifier") inv.resolver.resolve(nlohmann::json(id.identifier));
    else if (cmd == "shell_version") inv.resolver.resolve(nlohmann::json(id.shell_version));
    else if (cmd == "bundle_type") inv.resolver.resolve(id.bundle_type);
    else if (cmd == "supports_multiple_windows") inv.resolver.resolve(nlohmann::json(true));
    // Application-level page listeners serve platforms this shell does not run on; the
    // calls succeed and register nothing.
    else if (cmd == "register_listener" || cmd == "remove_listener") inv.resolver.resolve_null();
    else return false;
    return true;
}

}  // namespace

bool is_builtin_namespace(std::string_view name_space) {
    return name_space == "window" || name_space == "event" || name_space == "app";
}

bool dispatch_builtin(AppCore& core, std::string_view name_space, Invocation& inv) {
    if (name_space == "window") return window_command(core, inv);
    if (name_space == "event") return event_command(core, inv);
    if (name_space == "app") return app_command(core, inv);
    return false;
}

bool event_target_matches(const EventTarget& listener, const std::optional<EventTarget>& sent) {
    using K = EventTarget::Kind;
    if (!sent || sent->kind == K::Any || listener.kind == K::Any) return true;
    if (sent->kind == K::App || listener.kind == K::App) return sent->kind == listener.kind;
    if (sent->label != listener.label) return false;
    if (sent->kind == K::AnyLabel || listener.kind == K::AnyLabel) return true;
    if (sent->kind == listener.kind) return true;
    return sent->kind == K::WebviewWindow || listener.kind == K::WebviewWindow;
}

}  // namespace shell
