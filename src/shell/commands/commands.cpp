// The shell's own page commands: the list of namespaces, and the event, app and resources
// namespaces.

#include "shell/commands/commands.h"

#include <string>
#include <string_view>

#include "shell/commands/command_support.h"

namespace shell {

namespace commands {
namespace {

// Registers a listener for the calling page. The event name must pass is_valid_event_name, the
// target is converted from JSON, and handler is a u32 that the page chose. A document of 0 means
// there is no page to deliver to, so the call fails with kNoMailboxError before anything is
// registered. The answer is whatever id host.listen returns.
CommandResult listen(CommandHost& host, const Invocation& inv) {
    auto event = TRY(read_string_arg(arg(inv, "event")));
    if (!is_valid_event_name(event)) return base::err("invalid event name `" + event + "`");
    auto target_json = TRY(read_json_arg(arg(inv, "target")));
    auto target = TRY(event_target_from_json(target_json));
    auto handler = TRY(read_u32_arg(arg(inv, "handler")));
    if (inv.message.document == 0) return base::err(std::string(kNoMailboxError));
    return nlohmann::json(host.listen(event, target, PageTarget{inv.message.webview.id(), inv.message.document}, handler));
}

// Unlike listen, this makes no document check: the page target goes to host.unlisten even when its
// document is 0.
CommandResult unlisten(CommandHost& host, const Invocation& inv) {
    auto event = TRY(read_string_arg(arg(inv, "event")));
    auto id = TRY(read_u32_arg(arg(inv, "eventId")));
    host.unlisten(event, id, PageTarget{inv.message.webview.id(), inv.message.document});
    return done();
}

// Shared by emit and emit_to. It reads the event name and the JSON payload, then hands both to the
// host with the given target. A host error ends the call through TRY.
CommandResult emit_to(CommandHost& host, const Invocation& inv, std::optional<EventTarget> target) {
    auto event = TRY(read_string_arg(arg(inv, "event")));
    auto payload = TRY(read_json_arg(arg(inv, "payload")));
    TRY(host.emit_event(std::move(target), event, std::move(payload)));
    return done();
}

CommandResult emit(CommandHost& host, const Invocation& inv) { return emit_to(host, inv, std::nullopt); }

// The target is read and converted before the shared overload runs, so a bad target fails before
// the event or payload is read.
CommandResult emit_to(CommandHost& host, const Invocation& inv) {
    auto target_json = TRY(read_json_arg(arg(inv, "target")));
    auto target = TRY(event_target_from_json(target_json));
    return emit_to(host, inv, std::move(target));
}

constexpr CommandRow kEvent[] = {
    {"emit", emit},
    {"emit_to", emit_to},
    {"listen", listen},
    {"unlisten", unlisten},
};

// A member of the application's identity, as the app namespace reports it.
template <auto Member>
CommandResult identity_member(CommandHost& host, const Invocation&) {
    // Member is a pointer to an AppIdentity field. Each row below instantiates this for one field
    // and answers it as JSON.
    return nlohmann::json(host.app().identity().*Member);
}

// Answers with done(), the same reply as any successful command that returns nothing.
CommandResult nothing(CommandHost&, const Invocation&) { return done(); }

constexpr CommandRow kApp[] = {
    {"bundle_type", identity_member<&AppIdentity::bundle_type>},
    {"identifier", identity_member<&AppIdentity::identifier>},
    {"name", identity_member<&AppIdentity::name>},
    // Application-level page listeners serve platforms this shell does not run on; the
    // calls succeed and register nothing.
    {"register_listener", nothing},
    {"remove_listener", nothing},
    {"shell_version", identity_member<&AppIdentity::shell_version>},
    {"supports_multiple_windows",
     [](CommandHost&, const Invocation&) { return CommandResult(nlohmann::json(true)); }},
    {"version", identity_member<&AppIdentity::version>},
};

// The id must fit a u32 and is looked up only in the caller's own table. An error from close
// reaches the page through TRY.
CommandResult close_resource(CommandHost& host, const Invocation& inv) {
    auto rid = TRY(read_u32_arg(arg(inv, "rid")));
    TRY(caller_resources(host, inv).close(rid));
    return done();
}

constexpr CommandRow kResources[] = {
    {"close", close_resource},
};

}  // namespace

std::span<const CommandRow> app_commands() { return kApp; }
std::span<const CommandRow> event_commands() { return kEvent; }
std::span<const CommandRow> resources_commands() { return kResources; }

// A function-local static is built on the first call, after the other namespaces' span functions
// can be called, rather than during namespace-scope initialization.
std::span<const CommandNamespace> builtin_namespaces() {
    static const CommandNamespace kNamespaces[] = {
        {"app", app_commands()},         {"event", event_commands()},
        {"image", image_commands()},     {"menu", menu_commands()},
        {"path", path_commands()},       {"resources", resources_commands()},
        {"tray", tray_commands()},       {"webview", webview_commands()},
        {"window", window_commands()},
    };
    return kNamespaces;
}

}  // namespace commands

}  // namespace shell
