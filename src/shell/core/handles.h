#pragma once
// Handles on the running application, its windows and its web views. Cheap to copy, usable
// from any thread; what they refer to lives as long as any handle does. Window operations
// go through send_runtime_message: carried out at once on the loop thread, queued in order
// from other threads, failing only when the loop has ended.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/core/events.h"
#include "shell/core/runtime.h"

namespace shell {

class AppCore;  // the shell's internals (app_core.h, not public)
class Window;
class Webview;
struct AppIdentity;
struct AppContext;  // shell/context: the read-only context the application was started with
class AppHandle;

// An application-wide menu listener: the application lent for the call, the event its own.
using MenuEventListener = std::function<void(AppHandle& app, MenuEvent event)>;

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    std::optional<Window> find_window_by_label(std::string_view label) const;
    std::optional<Webview> find_webview_by_label(std::string_view label) const;
    std::vector<Window> windows() const;  // in creation order

    // The window operation for the window: at once on the loop thread, else posted to the
    // loop (in the order sent). An error only when the loop has ended or, on the loop
    // thread, when the runtime reports one.
    base::Result<void> send_runtime_message(WindowId window, WindowOp op) const;
    // Runs the task on the loop thread (at once when called there). Error: the loop ended.
    base::Result<void> run_on_main_thread(std::function<void()> task) const;
    bool is_loop_thread() const;

    // Asks the loop to end; the application's run returns `code`. Posted to the loop.
    void exit(int code) const;

    // Application-wide menu listeners hear the id of every activated item of every native
    // menu of the application (the program's tray menu, the page's window, popup and tray
    // menus), in the order they were added, on the loop thread. A listener added while
    // others hear an event hears the next one.
    void add_menu_listener(MenuEventListener listener) const;
    // Hands an activated item to the menu listeners: at once on the loop thread, else posted.
    void menu_item_activated(MenuEvent event) const;

    // Sends an event to the page listeners: emit to every listener of the event, emit_to
    // to those whose target matches. From any thread. On the loop thread, an error also
    // says that listening documents which hold too much unread did not get it (every other
    // listener did); posted from another thread, only that the loop has ended.
    base::Result<void> emit(std::string_view event, nlohmann::json payload) const;
    base::Result<void> emit_to(const EventTarget& target, std::string_view event, nlohmann::json payload) const;

    // Managed state, one value per type for the application's life. manage_state answers
    // true when the type was new; a value of a type already managed is discarded (false).
    template <typename T>
    bool manage_state(T value) const {
        return manage_state_erased(std::type_index(typeid(T)),
                                   std::make_shared<T>(std::move(value)));
    }
    template <typename T>
    T* try_get_state() const {
        return static_cast<T*>(try_get_state_erased(std::type_index(typeid(T))));
    }
    // The managed T, made as T{} on first use.
    template <typename T>
    T& state() const {
        if (T* value = try_get_state<T>()) return *value;
        (void)manage_state(T{});
        return *try_get_state<T>();
    }

    // Loop thread: runs `respond` through Runtime::answer_launch (elsewhere, or before the
    // runtime is made, only runs it).
    void answer_launch(const std::string& startup_id, const std::function<void()>& respond) const;

    const AppIdentity& identity() const;
    // The context given to run_app; null when the application was built without one (tests).
    const AppContext* context() const;

    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    bool manage_state_erased(std::type_index type, std::shared_ptr<void> value) const;
    void* try_get_state_erased(std::type_index type) const;

    std::shared_ptr<AppCore> core_;
};

class Window {
public:
    Window(AppHandle app, WindowId id, std::string label, WebviewId webview)
        : app_(std::move(app)), id_(id), label_(std::move(label)), webview_(webview) {}

    WindowId id() const { return id_; }
    const std::string& label() const { return label_; }
    const AppHandle& app() const { return app_; }
    std::optional<Webview> webview() const;

    base::Result<void> show() const { return app_.send_runtime_message(id_, WindowOp::Show); }
    base::Result<void> hide() const { return app_.send_runtime_message(id_, WindowOp::Hide); }
    base::Result<void> set_focus() const { return app_.send_runtime_message(id_, WindowOp::Focus); }
    base::Result<void> minimize() const { return app_.send_runtime_message(id_, WindowOp::Minimize); }
    base::Result<void> unminimize() const {
        return app_.send_runtime_message(id_, WindowOp::Unminimize);
    }
    base::Result<void> maximize() const { return app_.send_runtime_message(id_, WindowOp::Maximize); }
    base::Result<void> unmaximize() const {
        return app_.send_runtime_message(id_, WindowOp::Unmaximize);
    }
    base::Result<void> toggle_maximize() const {
        return app_.send_runtime_message(id_, WindowOp::ToggleMaximize);
    }
    base::Result<void> start_dragging() const {
        return app_.send_runtime_message(id_, WindowOp::StartDragging);
    }
    // Posts a close message to the loop (also on the loop thread); the close request is
    // raised when the loop takes it.
    base::Result<void> close() const;
    // Loop thread only (error elsewhere).
    base::Result<bool> is_maximized() const;
    base::Result<PhysicalSize> inner_size() const;

private:
    AppHandle app_;
    WindowId id_;
    std::string label_;
    WebviewId webview_;
};

class Webview {
public:
    Webview(AppHandle app, WebviewId id, std::string label, WindowId window)
        : app_(std::move(app)), id_(id), label_(std::move(label)), window_(window) {}

    WebviewId id() const { return id_; }
    const std::string& label() const { return label_; }
    WindowId window_id() const { return window_; }
    const AppHandle& app() const { return app_; }
    std::optional<Window> window() const;

    // Queues the script in the current document (posted when called off the loop thread).
    // Error: not delivered (the web view or the loop is gone).
    base::Result<void> eval_script(std::string script) const;

private:
    AppHandle app_;
    WebviewId id_;
    std::string label_;
    WindowId window_;
};

}  // namespace shell
