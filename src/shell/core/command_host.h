#pragma once
// What the shell's own command sets (src/shell/commands) may use of the running shell, and
// the table form in which they hand their commands to it. The core implements the host;
// the command sets see nothing of the core's internals.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/core/events.h"
#include "shell/core/handles.h"
#include "shell/core/invoke.h"
#include "shell/core/resources.h"
#include "shell/core/runtime.h"

namespace shell {

// A window with its one web view, as the shell's tables hold them.
struct WindowEntry {
    WindowId window = 0;
    std::string label;
    WebviewId webview = 0;
    std::string webview_label;
};

class CommandHost {
public:
    virtual ~CommandHost() = default;

    // The application as plugins see it (identity, managed state, handles).
    virtual AppHandle app() = 0;
    // For callbacks that may outlive the application (menu activations, tray events).
    virtual std::weak_ptr<CommandHost> weak_host() = 0;

    // The window table (any thread).
    virtual std::optional<WindowEntry> window_entry(WindowId id) const = 0;
    virtual std::optional<WindowEntry> window_by_label(std::string_view label) const = 0;
    virtual std::optional<WindowEntry> webview_entry(WebviewId id) const = 0;
    virtual std::optional<WindowEntry> webview_by_label(std::string_view label) const = 0;
    virtual std::vector<WindowEntry> window_entries() const = 0;

    // The platform's queries, native menus and tray icons (loop thread).
    virtual Runtime& runtime() = 0;
    // Window operations, script evaluation and the loop's end, as AppHandle carries them out.
    virtual base::Result<void> send_runtime_message(WindowId window, WindowOp op) = 0;
    // Posted also on the loop thread: the close request comes after the call is answered.
    virtual base::Result<void> post_close(WindowId window) = 0;
    virtual base::Result<void> eval_script(WebviewId webview, std::string script) = 0;
    virtual void request_exit(std::optional<int> code) = 0;
    // An activated menu item, for the application-wide menu listeners (loop thread).
    virtual void menu_event(MenuEvent event) = 0;

    // Page event listeners of one document (loop thread). Only the document that listens
    // may stop its listener. A repeat of a registration (same document, handler, event and
    // target) is the same listener, with the same id.
    virtual std::uint32_t listen(std::string event, EventTarget target, PageTarget page,
                                 std::uint32_t handler) = 0;
    virtual void unlisten(std::string_view event, std::uint32_t id, PageTarget page) = 0;
    virtual base::Result<void> emit_event(std::optional<EventTarget> target, std::string event,
                                          nlohmann::json payload) = 0;

    // The resources kept for the web view's pages, made on first use (loop thread).
    virtual ResourceTable& resources(WebviewId webview) = 0;
    // Takes this very resource out of every web view's table, without closing it.
    virtual void forget_everywhere(const Resource* resource) = 0;
};

// One command of a namespace. A handler's value answers the call; its error rejects it.
using CommandResult = base::Result<nlohmann::json, InvokeError>;
using CommandHandler = CommandResult (*)(CommandHost& host, const Invocation& inv);
struct CommandRow {
    std::string_view name;
    CommandHandler handler;
};

// A namespace of the shell's own ("plugin:window|...") and its commands, one row each.
struct CommandNamespace {
    std::string_view name;
    std::span<const CommandRow> commands;
};

}  // namespace shell
