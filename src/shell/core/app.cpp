// The application: builder, the loop's entry points, the close-request procedure,
// invocation dispatch and the handles. App::build puts it together (compose.cpp).

#include "shell/core/app.h"

#include <glib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "shell/core/app_core.h"
#include "shell/core/payload.h"

namespace shell {

namespace {

// Only keys with this prefix are dispatched; on_invoke answers any other key as a command not
// found.
constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

// ---- Builder ----

Builder& Builder::add_plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}
Builder& Builder::set_page_load_hook(PageLoadHook hook) {
    // Kept behind a shared pointer, the form in which AppCore::set_hooks takes it.
    page_load_hook_ = std::make_shared<PageLoadHook>(std::move(hook));
    return *this;
}
Builder& Builder::set_setup_hook(SetupHook hook) {
    setup_hook_ = std::move(hook);
    return *this;
}
Builder& Builder::add_window_event_hook(WindowEventHook hook) {
    window_event_hooks_.push_back(std::move(hook));
    return *this;
}
std::vector<std::string> Builder::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& plugin : plugins_) names.push_back(plugin.name());
    return names;
}

// ---- App ----

App::~App() {
    // When there is a core, this drops its plugins, state, listeners, resources and hooks and lets
    // go of the runtime.
    if (core_) core_->shutdown();
}

AppHandle App::handle() const { return core_->handle(); }
int App::run() { return core_->run(); }
RuntimeHandler& App::events() { return *core_; }
Runtime& App::runtime() { return core_->runtime(); }

// ---- AppCore: tables, loop ----

AppCore::AppCore(AppSettings settings, std::unique_ptr<Runtime> runtime,
                 std::span<const CommandNamespace> builtin)
    : settings_(std::move(settings)), builtin_(builtin), runtime_(std::move(runtime)) {}

std::optional<AppCore::WindowEntry> AppCore::window_entry(WindowId id) const {
    // Each lookup scans under tables_mutex_ and returns a copy of the first match, so the entry
    // stays usable after the window leaves the table.
    std::lock_guard lock(tables_mutex_);
    for (const auto& entry : windows_)
        if (entry.window == id) return entry;
    return std::nullopt;
}
std::optional<AppCore::WindowEntry> AppCore::window_by_label(std::string_view label) const {
    std::lock_guard lock(tables_mutex_);
    for (const auto& entry : windows_)
        if (entry.label == label) return entry;
    return std::nullopt;
}
std::optional<AppCore::WindowEntry> AppCore::webview_entry(WebviewId id) const {
    std::lock_guard lock(tables_mutex_);
    for (const auto& entry : windows_)
        if (entry.webview == id) return entry;
    return std::nullopt;
}
std::optional<AppCore::WindowEntry> AppCore::webview_by_label(std::string_view label) const {
    std::lock_guard lock(tables_mutex_);
    for (const auto& entry : windows_)
        if (entry.webview_label == label) return entry;
    return std::nullopt;
}
std::vector<AppCore::WindowEntry> AppCore::window_entries() const {
    std::lock_guard lock(tables_mutex_);
    return windows_;
}

bool AppCore::post(std::function<void()> task) {
    std::lock_guard lock(runtime_mutex_);
    // Refused before a runtime exists and after the loop has ended; callers turn false into "the
    // event loop has ended".
    if (ended_ || !runtime_) return false;
    return runtime_->post(std::move(task));
}

bool AppCore::is_loop_thread() const {
    std::lock_guard lock(runtime_mutex_);
    // False after the loop has ended, so later calls take the posting path and are refused there.
    return runtime_ && !ended_ && runtime_->is_loop_thread();
}

base::Result<void> AppCore::send_runtime_message(WindowId window, WindowOp op) {
    // On the loop thread the operation runs now, and its result is the answer.
    if (is_loop_thread()) return runtime_->window_op(window, op);
    // Queued in order; the loop carries it out later and drops its result.
    auto self = shared_from_this();
    // The captured self keeps the core alive until the task runs.
    if (!post([self, window, op] { (void)self->runtime_->window_op(window, op); }))
        return base::err("the event loop has ended");
    return {};
}

base::Result<void> AppCore::post_close(WindowId window) {
    // Always posted, also on the loop thread: the close request is raised when the loop
    // takes the message, after the command that asked for it has been answered.
    auto self = shared_from_this();
    if (!post([self, window] { self->on_close_requested(window); }))
        return base::err("the event loop has ended");
    return {};
}

base::Result<void> AppCore::eval_script(WebviewId webview, std::string script) {
    // Works like send_runtime_message: runs now on the loop thread, otherwise is queued with its
    // result dropped.
    if (is_loop_thread()) return runtime_->eval_script(webview, std::move(script));
    auto self = shared_from_this();
    if (!post([self, webview, script = std::move(script)]() mutable {
            (void)self->runtime_->eval_script(webview, std::move(script));
        }))
        return base::err("the event loop has ended");
    return {};
}

void AppCore::request_exit(std::optional<int> code) {
    // Off the loop thread the exit is queued; if the post is refused, the request is dropped.
    if (is_loop_thread()) {
        runtime_->exit_loop(code);
        return;
    }
    auto self = shared_from_this();
    (void)post([self, code] { self->runtime_->exit_loop(code); });
}

void AppCore::add_menu_listener(MenuEventListener listener) {
    std::lock_guard lock(menu_listeners_mutex_);
    menu_listeners_.push_back(std::move(listener));
}

void AppCore::menu_event(MenuEvent event) {
    // Listeners always run on the loop thread. An event from any other thread is posted back to
    // this method, and it is dropped if the post is refused.
    if (!is_loop_thread()) {
        auto self = shared_from_this();
        (void)post([self, event = std::move(event)]() mutable { self->menu_event(std::move(event)); });
        return;
    }
    // A copy: a listener may add listeners, which hear from the next event on.
    std::vector<MenuEventListener> listeners;
    {
        std::lock_guard lock(menu_listeners_mutex_);
        listeners = menu_listeners_;
    }
    AppHandle app = handle();
    for (const auto& listener : listeners) listener(app, event);
}

bool AppCore::deliver(PageTarget page, PageMessage message, DeliveryDone done) {
    // A page that cannot be reached gets done(false), but the call still returns true. False is
    // kept for an event dropped for the budget, which emit_event counts as a full document.
    if (page.document == 0 || !webview_entry(page.webview) || !runtime_) {
        if (done) done(false);
        return true;
    }
    // An end notice is a few bytes, one per channel: not worth a charge.
    if (std::holds_alternative<ChannelEnd>(message)) {
        runtime_->deliver(page, std::move(message), std::move(done));
        return true;
    }
    // Written here once, so that the budget counts what the runtime will hold.
    if (auto* m = std::get_if<ChannelMessage>(&message); m && !std::holds_alternative<JsonText>(m->body))
        m->body = JsonText{response_body_text(m->body)};
    // An event's sender cannot wait on one document for all: beyond the budget the event is
    // dropped for this document alone, and the sender told. A channel's sender waits on its
    // own messages in flight instead.
    if (std::holds_alternative<EventMessage>(message) && !budget_.fits(page, message)) {
        g_debug("an event for document %" G_GUINT64_FORMAT " of web view %" G_GUINT64_FORMAT
                " is dropped: the messages it has not taken fill its budget",
                page.document, page.webview);
        if (done) done(false);
        return false;
    }
    // The charge travels with the runtime's completion callback and is released before done runs.
    // So the budget counts the message for as long as the runtime holds it.
    auto charge = budget_.charge(page, message);
    runtime_->deliver(page, std::move(message),
                      [charge = std::move(charge), done = std::move(done)](bool delivered) mutable {
                          charge.reset();
                          if (done) done(delivered);
                      });
    return true;
}

void AppCore::forget_everywhere(const Resource* resource) {
    // Removes the resource from every web view's table that holds it, using the id each table gave
    // it.
    for (auto& [webview, table] : resources_)
        if (auto rid = table.find(resource)) table.forget(*rid);
}

// ---- managed state ----

bool AppCore::manage_state(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(state_mutex_);
    // The first value for a type stays; a second one returns false and is not stored.
    return states_.emplace(type, std::move(value)).second;
}

void* AppCore::try_get_state(std::type_index type) const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(type);
    // A pointer into the stored value, valid while states_ holds it, which is until shutdown
    // clears it.
    return it == states_.end() ? nullptr : it->second.get();
}

// ---- build, run, shutdown ----

void AppCore::set_hooks(std::shared_ptr<PageLoadHook> page_load, SetupHook setup,
                        std::vector<WindowEventHook> window_events) {
    page_load_hook_ = std::move(page_load);
    setup_hook_ = std::move(setup);
    window_event_hooks_ = std::move(window_events);
}

// An existing runtime is kept and the maker is not called. A maker that succeeds but gives no
// runtime counts as a failure.
base::Result<void> AppCore::make_runtime_once(const RuntimeMaker& make_runtime) {
    {
        std::lock_guard lock(runtime_mutex_);
        if (runtime_) return {};
    }
    auto made = make_runtime();
    if (!made) return base::err(std::move(made).error());
    if (!*made) return base::err("no runtime to run the application on");
    std::lock_guard lock(runtime_mutex_);
    runtime_ = std::move(made).value();
    return {};
}

base::Result<void> AppCore::init_plugins(std::vector<Plugin> plugins, const RuntimeMaker& make_runtime) {
    for (auto& plugin : plugins) {
        // The runtime is made just before the first plugin that does not run before it. Example:
        // with plugins A (runs before the runtime), B and C, A is set up without a runtime, and B
        // and C are set up with one. If every plugin runs first, the call after the loop makes the
        // runtime.
        if (!plugin.runs_before_runtime()) TRY(make_runtime_once(make_runtime));
        if (plugin.setup()) {
            std::shared_ptr<const nlohmann::json> config;
            auto it = settings_.plugin_config.find(plugin.name());
            // The plugin's own entry from the configuration, looked up by name, or JSON null when
            // it has none.
            config = std::make_shared<const nlohmann::json>(
                it == settings_.plugin_config.end() ? nlohmann::json(nullptr) : it->second);
            AppHandle app = handle();
            auto result = plugin.setup()(app, PluginSetupContext{handle(), std::move(config)});
            // The first failed setup ends the loop: that plugin and all later ones are neither set
            // up nor kept.
            if (!result)
                return base::err("failed to initialise plugin `" + plugin.name() + "`: " + result.error());
        }
        std::lock_guard lock(plugins_mutex_);
        // Kept in setup order; dispatch takes the first plugin with a matching name.
        plugins_.push_back(std::move(plugin));
    }
    return make_runtime_once(make_runtime);
}

int AppCore::run() {
    // The runtime is copied out under the lock and run without it. So code on the loop can still
    // take runtime_mutex_ through post and is_loop_thread.
    std::shared_ptr<Runtime> runtime;
    {
        std::lock_guard lock(runtime_mutex_);
        runtime = runtime_;
    }
    if (!runtime) return 0;
    const int code = runtime->run(*this);
    // From here on, post refuses, so work queued from other threads is turned away.
    ended_ = true;
    return code;
}

void AppCore::shutdown() {
    // ended_ is set first, so nothing new is posted while the tables are emptied.
    ended_ = true;
    {
        std::lock_guard lock(plugins_mutex_);
        plugins_.clear();
    }
    {
        std::lock_guard lock(state_mutex_);
        states_.clear();
    }
    listeners_.clear();
    registrations_.clear();
    // The runtime goes next and takes whatever native objects these stood for.
    resources_.clear();
    page_load_hook_.reset();
    setup_hook_ = nullptr;
    window_event_hooks_.clear();
    {
        std::lock_guard lock(menu_listeners_mutex_);
        menu_listeners_.clear();
    }
    // The runtime is moved out under the lock and released when this local goes at the end of the
    // function, outside the lock.
    std::shared_ptr<Runtime> runtime;
    {
        std::lock_guard lock(runtime_mutex_);
        runtime = std::move(runtime_);
    }
}

// ---- RuntimeHandler ----

void AppCore::on_ready() {
    for (const auto& configured : settings_.windows) {
        // Windows are made in configuration order. A missing definition or a failed creation ends
        // the process through exit_with_panic.
        if (!configured.config)
            base::exit_with_panic("Failed to setup app: window `" + configured.label + "` has no definition");
        auto created = runtime_->create_window(*configured.config);
        if (!created) base::exit_with_panic("Failed to setup app: " + created.error());
        std::lock_guard lock(tables_mutex_);
        // The configured label names both the window and its web view, so both label lookups find
        // the same entry.
        windows_.push_back(
            WindowEntry{created->window, configured.label, created->webview, configured.label});
    }
    // The setup hook runs once all configured windows exist; an error from it also ends the
    // process.
    if (setup_hook_) {
        AppHandle app = handle();
        auto result = setup_hook_(app);
        if (!result) base::exit_with_panic("Failed to setup app: " + result.error());
    }
}

void AppCore::on_invoke(IncomingInvoke invoke) {
    // An invocation without a respond callback gets no answer.
    auto respond_now = [&](InvokeResult result) {
        if (invoke.respond) invoke.respond(std::move(result));
    };
    auto caller = webview_entry(invoke.webview);
    // A call from a web view that is not in the window table is refused before the access check.
    if (!caller) {
        respond_now(base::err(nlohmann::json("the calling web view is not known to the shell")));
        return;
    }

    // Before anything else looks at the call: the checker, with the origin the engine
    // established for the calling document.
    std::optional<std::vector<CommandGrant>> grants;
    // Without check_needed, every call is checked, and a needed check with no checker refuses the
    // command. A call that needs no check carries no grants.
    const bool needed = settings_.check_needed ? settings_.check_needed(invoke.key, invoke.origin) : true;
    if (needed) {
        if (!settings_.check) {
            respond_now(base::err(nlohmann::json("Command " + invoke.key + " not allowed by ACL")));
            return;
        }
        auto checked = settings_.check(invoke.key, caller->label, caller->webview_label, invoke.origin);
        if (!checked) {
            respond_now(base::err(nlohmann::json(checked.error())));
            return;
        }
        grants = std::move(checked).value();
    }

    std::string_view key = invoke.key;
    std::string_view name_space;
    std::string command;
    // Example: 'plugin:window|title' gives the namespace 'window' and the command 'title';
    // 'plugin:foo' gives the namespace 'foo' and an empty command. A key without the prefix keeps
    // its whole text as the command and has an empty namespace.
    if (key.starts_with(kPluginPrefix)) {
        std::string_view rest = key.substr(kPluginPrefix.size());
        const auto bar = rest.find('|');
        if (bar == std::string_view::npos) {
            name_space = rest;
        } else {
            name_space = rest.substr(0, bar);
            command = std::string(rest.substr(bar + 1));
        }
    } else {
        command = invoke.key;
    }

    // The body is parsed only after the access check passes. A body that does not fit its content
    // type is refused with the parser's reason.
    auto payload = parse_invoke_payload(invoke.content_type, invoke.body);
    if (!payload) {
        respond_now(base::err(nlohmann::json(std::move(payload).error())));
        return;
    }

    AppHandle app = handle();
    Webview webview(app, caller->webview, caller->webview_label, caller->window);
    auto responder = make_responder(shared_from_this(), command, std::move(invoke.respond));
    Invocation invocation{
        InvokeMessage{webview, command, std::move(payload).value(), std::move(invoke.headers), invoke.document},
        InvokeResolver(webview, responder, command, invoke.callback, invoke.error),
        std::move(grants)};

    // handled starts as true so that a throwing handler, which never finishes the assignment, gets
    // only the rejection from the catch and no second not-found answer.
    bool handled = true;
    try {
        // False when the key lacks the plugin prefix, when no namespace or command matched, or
        // when a plugin handler returned false.
        handled = key.starts_with(kPluginPrefix) && dispatch(std::move(invocation), name_space);
    } catch (const std::exception& e) {
        // A handler that throws must not take the loop down; the page gets the reason.
        InvokeResolver(webview, responder, command, 0, 0)
            .reject(nlohmann::json("Command " + command + " failed: " + e.what()));
    }
    // The shell holds its own reference to the responder until here, so an invocation that
    // a handler released unanswered is answered once, with this text.
    if (!handled) {
        InvokeResolver(webview, responder, command, 0, 0)
            .reject(nlohmann::json(command_not_found_message(command)));
    }
}

bool AppCore::dispatch(Invocation invocation, std::string_view name_space) {
    for (const auto& builtin : builtin_) {
        // Built-in namespaces are checked first, and a built-in namespace owns its name: an
        // unknown command there is not found, even if a plugin has the same name.
        if (builtin.name != name_space) continue;
        for (const auto& row : builtin.commands) {
            if (row.name != invocation.message.command) continue;
            auto answer = row.handler(*this, invocation);
            // A handler's value resolves the call and its error rejects it; either way the call
            // counts as handled.
            if (answer) invocation.resolver.resolve(std::move(answer).value());
            else invocation.resolver.reject(std::move(answer).error());
            return true;
        }
        return false;
    }
    // plugins_mutex_ stays held while the plugin's handler runs.
    std::unique_lock lock(plugins_mutex_);
    for (const auto& plugin : plugins_) {
        if (plugin.name() != name_space) continue;
        // A plugin without an invoke handler leaves the call unhandled.
        return plugin.invoke_handler() && plugin.invoke_handler()(std::move(invocation));
    }
    return false;
}

void AppCore::run_window_event_hooks(const WindowEntry& entry, const WindowEvent& event) {
    // Hooks run in the order they were added; no Window handle is made when there are none.
    if (window_event_hooks_.empty()) return;
    Window window(handle(), entry.window, entry.label, entry.webview);
    for (const auto& hook : window_event_hooks_) hook(window, event);
}

void AppCore::on_close_requested(WindowId id) {
    auto entry = window_entry(id);
    if (!entry) return;
    // The reply is shared with the page path and the hooks. Once they have run, a true answer
    // keeps the window, and no answer or false lets it be destroyed.
    auto reply = std::make_shared<CloseReply>();
    WindowEvent event{CloseRequested{reply}};
    // The page comes first: a page that listens for the close request decides itself.
    const EventTarget target = EventTarget::window(entry->label);
    if (page_listens(page_events::kCloseRequested, target)) {
        (void)emit_event(target, page_events::kCloseRequested, nullptr);
        reply->send(true);
    }
    run_window_event_hooks(*entry, event);
    const auto answer = reply->take();
    if (answer && *answer) return;
    // The entry is dropped here directly. A Destroyed event that the runtime reports afterwards
    // finds no entry in window_destroyed and does nothing.
    runtime_->destroy_window(id);
    window_destroyed(id);
}

void AppCore::window_destroyed(WindowId id) {
    std::optional<WindowEntry> entry;
    bool none_left = false;
    {
        std::lock_guard lock(tables_mutex_);
        // The first entry for the window is removed, and whether any entries remain is read under
        // the same lock.
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            if (it->window != id) continue;
            entry = *it;
            windows_.erase(it);
            break;
        }
        none_left = windows_.empty();
    }
    if (!entry) return;
    // Registrations sort by web view first, so the range from this web view to the next id takes
    // its listeners from every document.
    drop_listeners(Registration{entry->webview, 0, 0, {}, {}, {}}, Registration{entry->webview + 1, 0, 0, {}, {}, {}});
    if (auto it = resources_.find(entry->webview); it != resources_.end()) {
        // The table leaves resources_ before close_all runs on it.
        auto table = std::move(it->second);
        resources_.erase(it);
        table.close_all();
    }
    (void)emit_event(EventTarget::window(entry->label), page_events::kDestroyed, nullptr);
    run_window_event_hooks(*entry, WindowEvent{Destroyed{}});
    // When the last window is gone, the loop ends with no exit code.
    if (none_left) runtime_->exit_loop(std::nullopt);
}

void AppCore::forward_to_page(const WindowEntry& entry, const WindowEvent& event) {
    const EventTarget target = EventTarget::window(entry.label);
    // Each window event becomes a page event on the window's label; kinds not matched below send
    // nothing.
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Resized>) {
                (void)emit_event(target, page_events::kResized,
                                 {{"width", e.size.width}, {"height", e.size.height}});
            } else if constexpr (std::is_same_v<E, Moved>) {
                (void)emit_event(target, page_events::kMoved,
                                 {{"x", e.position.x}, {"y", e.position.y}});
            } else if constexpr (std::is_same_v<E, Focused>) {
                (void)emit_event(target, e.focused ? page_events::kFocus : page_events::kBlur,
                                 nullptr);
            } else if constexpr (std::is_same_v<E, ScaleFactorChanged>) {
                (void)emit_event(target, page_events::kScaleChanged,
                                 {{"scaleFactor", e.scale_factor},
                                  {"size", {{"width", e.new_inner_size.width},
                                            {"height", e.new_inner_size.height}}}});
            } else if constexpr (std::is_same_v<E, ThemeChanged>) {
                (void)emit_event(target, page_events::kThemeChanged,
                                 e.theme == WindowTheme::Dark ? "dark" : "light");
            } else if constexpr (std::is_same_v<E, DragDrop>) {
                // Any kind other than Enter, Over and Drop is sent as a leave.
                const char* name = e.kind == DragDropKind::Enter  ? page_events::kDragEnter
                                   : e.kind == DragDropKind::Over ? page_events::kDragOver
                                   : e.kind == DragDropKind::Drop ? page_events::kDragDrop
                                                                  : page_events::kDragLeave;
                nlohmann::json payload = nlohmann::json::object();
                // Paths go with enter and drop, and a position with every kind but leave, so a
                // leave carries an empty object.
                if (e.kind == DragDropKind::Enter || e.kind == DragDropKind::Drop)
                    payload["paths"] = e.paths;
                if (e.kind != DragDropKind::Leave)
                    payload["position"] = {{"x", e.position.x}, {"y", e.position.y}};
                (void)emit_event(target, name, std::move(payload));
            }
        },
        event.kind);
}

void AppCore::on_window_event(WindowId id, const WindowEvent& event) {
    // Close requests and destruction go to their own procedures, which run the hooks themselves;
    // they are not forwarded here.
    if (event.as<CloseRequested>()) {
        on_close_requested(id);
        return;
    }
    if (event.as<Destroyed>()) {
        window_destroyed(id);
        return;
    }
    auto entry = window_entry(id);
    if (!entry) return;
    forward_to_page(*entry, event);
    run_window_event_hooks(*entry, event);
}

void AppCore::on_page_load(WebviewId id, const std::string& url, PageLoadStage stage) {
    // A page load for a web view that is not in the table is ignored.
    auto entry = webview_entry(id);
    if (!entry) return;
    // Listeners stay: a load that starts may never replace the document (a download, a
    // 204 answer); they go with their document (on_document_gone).
    if (!page_load_hook_ || !*page_load_hook_) return;
    Webview webview(handle(), entry->webview, entry->webview_label, entry->window);
    (*page_load_hook_)(webview, PageLoadPayload{url, stage});
}

// ---- events to pages ----

bool event_target_matches(const EventTarget& listener, const std::optional<EventTarget>& sent) {
    using K = EventTarget::Kind;
    // No target, or Any on either side, always matches, and App matches only App. Every other pair
    // needs equal labels, and then matches when either side is AnyLabel, the kinds are equal, or
    // either side is WebviewWindow. So a listener of kind WebviewWindow on 'main' hears any
    // labelled target on 'main' and nothing on another label.
    if (!sent || sent->kind == K::Any || listener.kind == K::Any) return true;
    if (sent->kind == K::App || listener.kind == K::App) return sent->kind == listener.kind;
    if (sent->label != listener.label) return false;
    if (sent->kind == K::AnyLabel || listener.kind == K::AnyLabel) return true;
    if (sent->kind == listener.kind) return true;
    return sent->kind == K::WebviewWindow || listener.kind == K::WebviewWindow;
}

AppCore::Registration AppCore::registration_of(const Listener& l) {
    // Built in field order, web view first and then document, which the range keys in
    // window_destroyed and on_document_gone rely on.
    return {l.page.webview, l.page.document, l.handler, l.event, l.target.kind, l.target.label};
}

void AppCore::drop_listeners(const Registration& first, const Registration& end) {
    // Every registration from first up to, but not including, end in the ordered map, together
    // with its listener.
    const auto from = registrations_.lower_bound(first);
    const auto to = registrations_.lower_bound(end);
    for (auto it = from; it != to; ++it) listeners_.erase(it->second);
    registrations_.erase(from, to);
}

void AppCore::on_document_gone(PageTarget page) {
    // The document+1 key limits the range to this one document of the web view.
    drop_listeners(Registration{page.webview, page.document, 0, {}, {}, {}},
                   Registration{page.webview, page.document + 1, 0, {}, {}, {}});
    std::lock_guard lock(documents_mutex_);
    // The document also stops counting as alive for its channels.
    channel_documents_.erase(page.document);
}

void AppCore::document_has_channel(DocumentId document) {
    std::lock_guard lock(documents_mutex_);
    channel_documents_.insert(document);
}

bool AppCore::document_alive(DocumentId document) const {
    std::lock_guard lock(documents_mutex_);
    return channel_documents_.count(document) > 0;
}

std::uint32_t AppCore::listen(std::string event, EventTarget target, PageTarget page, std::uint32_t handler) {
    // A page may register a listener again (the page API does, unsure whether the shell got
    // the first one): the same registration, heard once.
    Listener listener{std::move(event), std::move(target), page, handler};
    // Ids go round after 2^32 registrations; one still held is not given again.
    while (next_event_id_ == 0 || listeners_.contains(next_event_id_)) ++next_event_id_;
    // Example: registering the same event, target, page and handler twice returns the first id and
    // leaves next_event_id_ where it was.
    const auto [found, made] = registrations_.try_emplace(registration_of(listener), next_event_id_);
    if (!made) return found->second;
    listeners_.emplace(next_event_id_, std::move(listener));
    // Answers the id just used and moves the counter past it.
    return next_event_id_++;
}

void AppCore::unlisten(std::string_view event, std::uint32_t id, PageTarget page) {
    auto it = listeners_.find(id);
    // An id with another event name, or from another page, is ignored, so one document cannot
    // remove another document's listener by id.
    if (it == listeners_.end() || it->second.event != event || !(it->second.page == page)) return;
    registrations_.erase(registration_of(it->second));
    listeners_.erase(it);
}

bool AppCore::page_listens(std::string_view event, const EventTarget& target) const {
    // Uses the same target rules as emit_event, so a page is sent a close request exactly when
    // this says it listens.
    for (const auto& [id, l] : listeners_)
        if (l.event == event && event_target_matches(l.target, target)) return true;
    return false;
}

base::Result<void> AppCore::emit_event(std::optional<EventTarget> target, std::string event, nlohmann::json payload) {
    // The name is checked on the calling thread, so a bad name fails at once; off the loop,
    // success only means the event was queued.
    if (!is_valid_event_name(event)) return base::err("invalid event name `" + event + "`");
    if (!is_loop_thread()) {
        auto self = shared_from_this();
        if (!post([self, target = std::move(target), event = std::move(event),
                   payload = std::move(payload)]() mutable {
                (void)self->emit_event(std::move(target), std::move(event), std::move(payload));
            }))
            return base::err("the event loop has ended");
        return {};
    }
    // Those it goes to first: a listener may be removed while messages go out.
    std::vector<std::pair<std::uint32_t, Listener>> listeners;
    for (const auto& [id, l] : listeners_)
        if (l.event == event && event_target_matches(l.target, target)) listeners.emplace_back(id, l);
    SharedText text;  // written once, on the first listener, and shared by all
    std::vector<PageTarget> full;  // the documents it did not reach
    for (const auto& [id, l] : listeners) {
        // The payload is written only when there is a listener, and only once.
        if (!text) text = share_text(response_body_text(ResponseBody(std::move(payload))));
        // A document that refused several listeners is counted once.
        if (!deliver(l.page, EventMessage{l.handler, event, id, text}, nullptr) &&
            std::find(full.begin(), full.end(), l.page) == full.end())
            full.push_back(l.page);
    }
    // This error comes back after every other listener has been sent the event.
    if (!full.empty())
        return base::err("the event did not reach " + std::to_string(full.size()) +
                         " listening document(s), which hold too much unread; every other listener got it");
    return {};
}

// ---- handles ----

std::optional<Window> AppHandle::find_window_by_label(std::string_view label) const {
    auto entry = core_->window_by_label(label);
    if (!entry) return std::nullopt;
    return Window(*this, entry->window, entry->label, entry->webview);
}
std::optional<Webview> AppHandle::find_webview_by_label(std::string_view label) const {
    auto entry = core_->webview_by_label(label);
    if (!entry) return std::nullopt;
    return Webview(*this, entry->webview, entry->webview_label, entry->window);
}
std::vector<Window> AppHandle::windows() const {
    std::vector<Window> out;
    for (const auto& entry : core_->window_entries())
        out.emplace_back(*this, entry.window, entry.label, entry.webview);
    return out;
}
base::Result<void> AppHandle::send_runtime_message(WindowId window, WindowOp op) const {
    return core_->send_runtime_message(window, op);
}
base::Result<void> AppHandle::run_on_main_thread(std::function<void()> task) const {
    // On the loop thread the task runs at once, inside this call.
    if (core_->is_loop_thread()) {
        task();
        return {};
    }
    if (!core_->post(std::move(task))) return base::err("the event loop has ended");
    return {};
}
bool AppHandle::is_loop_thread() const { return core_->is_loop_thread(); }
void AppHandle::exit(int code) const {
    // Posted even on the loop thread, so the exit comes after the task that asked for it. The
    // copied core pointer keeps the core alive until then, and a refused post is ignored.
    auto core = core_;
    (void)core_->post([core, code] { core->request_exit(code); });
}
void AppHandle::add_menu_listener(MenuEventListener listener) const { core_->add_menu_listener(std::move(listener)); }
void AppHandle::menu_item_activated(MenuEvent event) const { core_->menu_event(std::move(event)); }
base::Result<void> AppHandle::emit(std::string_view event, nlohmann::json payload) const {
    return core_->emit_event(std::nullopt, std::string(event), std::move(payload));
}
base::Result<void> AppHandle::emit_to(const EventTarget& target, std::string_view event, nlohmann::json payload) const {
    return core_->emit_event(target, std::string(event), std::move(payload));
}
void AppHandle::answer_launch(const std::string& startup_id, const std::function<void()>& respond) const {
    // Off the loop thread, respond is called directly, without the runtime.
    if (core_->is_loop_thread()) {
        core_->runtime().answer_launch(startup_id, respond);
        return;
    }
    respond();
}
const AppIdentity& AppHandle::identity() const { return core_->settings().identity; }
const AppContext* AppHandle::context() const { return core_->settings().context.get(); }
bool AppHandle::manage_state_erased(std::type_index type, std::shared_ptr<void> value) const {
    return core_->manage_state(type, std::move(value));
}
void* AppHandle::try_get_state_erased(std::type_index type) const {
    return core_->try_get_state(type);
}

std::optional<Webview> Window::webview() const {
    // Looked up again by id on each call, so a window that is already gone gives no web view.
    auto entry = app_.core()->window_entry(id_);
    if (!entry) return std::nullopt;
    return Webview(app_, entry->webview, entry->webview_label, entry->window);
}
// Goes through the same queued close procedure as the close command.
base::Result<void> Window::close() const { return app_.core()->post_close(id_); }
base::Result<bool> Window::is_maximized() const {
    // These two read from the runtime on the loop thread only; anywhere else they fail without
    // asking it.
    if (!app_.is_loop_thread()) return base::err("is_maximized is answered on the event loop only");
    return app_.core()->runtime().is_maximized(id_);
}
base::Result<PhysicalSize> Window::inner_size() const {
    if (!app_.is_loop_thread()) return base::err("inner_size is answered on the event loop only");
    return app_.core()->runtime().inner_size(id_);
}

std::optional<Window> Webview::window() const {
    auto entry = app_.core()->window_entry(window_);
    if (!entry) return std::nullopt;
    return Window(app_, entry->window, entry->label, entry->webview);
}
base::Result<void> Webview::eval_script(std::string script) const {
    return app_.core()->eval_script(id_, std::move(script));
}

}  // namespace shell
