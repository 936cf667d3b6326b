// The shell's own page commands: the dispatch to each namespace, and the event, app and
// resources namespaces.

#include <string>
#include <string_view>

#include "shell/core/command_support.h"

namespace shell {

namespace commands {
namespace {

// Returns true whenever the command is recognised, even when an argument read fails, and false for
// an unknown command, so the caller can look elsewhere.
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
        // Checked only after the arguments, so a bad argument is reported first; a listener needs
        // a document that can receive the events it asks for.
        if (inv.message.document == 0) {
            inv.resolver.reject_text(std::string(kNoMailboxError));
            return true;
        }
        const auto id = core.listen(*event, *target, PageTarget{inv.message.webview.id(), inv.message.document}, *handler);
        // The listener id answers the call; the page passes it back as eventId to unlisten.
        inv.resolver.resolve(nlohmann::json(id));
        return true;
    }
    if (cmd == "unlisten") {
        auto event = read_string_arg(arg(inv, "event"));
        if (failed(event, inv)) return true;
        auto id = read_u32_arg(arg(inv, "eventId"));
        if (failed(id, inv)) return true;
        // Unlike listen there is no check for document 0 here; the caller's page goes along with
        // the id, and the call answers null whatever unlisten did.
        core.unlisten(*event, *id, PageTarget{inv.message.webview.id(), inv.message.document});
        inv.resolver.resolve_null();
        return true;
    }
    if (cmd == "emit" || cmd == "emit_to") {
        std::optional<EventTarget> target;
        // Only emit_to reads a target; for emit it stays absent, which event_target_matches treats
        // as reaching every listener.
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

// Only close is served here; the rid is looked up in the calling web view's table, which
// resources() makes on first use, and close's error text becomes the rejection.
bool resources_command(AppCore& core, Invocation& inv) {
    if (inv.message.command != "close") return false;
    auto rid = read_u32_arg(arg(inv, "rid"));
    if (failed(rid, inv)) return true;
    auto closed = core.resources(inv.message.webview.id()).close(*rid);
    if (closed) inv.resolver.resolve_null();
    else inv.resolver.reject_text(closed.error());
    return true;
}

}  // namespace commands

namespace {

using Handler = bool (*)(AppCore&, Invocation&);
struct Namespace {
    std::string_view name;
    Handler handler;
};
// Nine namespaces, searched linearly by exact name; each name appears once, so the first match is
// the only one.
constexpr Namespace kNamespaces[] = {
    {"app", commands::app_command},         {"event", commands::event_command},
    {"image", commands::image_command},     {"menu", commands::menu_command},
    {"path", commands::path_command},       {"resources", commands::resources_command},
    {"tray", commands::tray_command},       {"webview", commands::webview_command},
    {"window", commands::window_command},
};

}  // namespace

// Tells whether a name is one of the table's namespaces without running any handler.
bool is_builtin_namespace(std::string_view name_space) {
    for (const auto& ns : kNamespaces)
        if (ns.name == name_space) return true;
    return false;
}

// False means either an unknown namespace or a command its handler does not know; true means the
// handler took the call.
bool dispatch_builtin(AppCore& core, std::string_view name_space, Invocation& inv) {
    for (const auto& ns : kNamespaces)
        if (ns.name == name_space) return ns.handler(core, inv);
    return false;
}

bool event_target_matches(const EventTarget& listener, const std::optional<EventTarget>& sent) {
    using K = EventTarget::Kind;
    // Checked in order: an absent sent target or Any on either side matches; App matches only App;
    // otherwise the labels must be equal.
    if (!sent || sent->kind == K::Any || listener.kind == K::Any) return true;
    if (sent->kind == K::App || listener.kind == K::App) return sent->kind == listener.kind;
    if (sent->label != listener.label) return false;
    // With equal labels, AnyLabel on either side, the same kind, or WebviewWindow on either side
    // matches; e.g. a WebviewWindow listener labelled main gets an event sent to any other
    // labelled kind for main, while two different kinds that are neither AnyLabel nor
    // WebviewWindow do not match.
    if (sent->kind == K::AnyLabel || listener.kind == K::AnyLabel) return true;
    if (sent->kind == listener.kind) return true;
    return sent->kind == K::WebviewWindow || listener.kind == K::WebviewWindow;
}

}  // namespace shell
