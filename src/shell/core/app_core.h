#pragma once
// The shell's internals behind App and the handles. Not a public header: plugins use
// app.h, handles.h, invoke.h and channel.h; the shell's own command sets command_host.h.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/command_host.h"
#include "shell/core/delivery_budget.h"
#include "shell/core/resources.h"

namespace shell {

class AppCore final : public RuntimeHandler,
                      public CommandHost,
                      public std::enable_shared_from_this<AppCore> {
public:
    // `builtin`: the shell's own command namespaces, dispatched before any plugin.
    AppCore(AppSettings settings, std::unique_ptr<Runtime> runtime,
            std::span<const CommandNamespace> builtin);

    using WindowEntry = shell::WindowEntry;

    AppHandle handle() { return AppHandle(shared_from_this()); }
    const AppSettings& settings() const { return settings_; }

    // CommandHost
    AppHandle app() override { return handle(); }
    std::weak_ptr<CommandHost> weak_host() override { return shared_from_this(); }

    // Tables (any thread).
    std::optional<WindowEntry> window_entry(WindowId id) const override;
    std::optional<WindowEntry> window_by_label(std::string_view label) const override;
    std::optional<WindowEntry> webview_entry(WebviewId id) const override;
    std::optional<WindowEntry> webview_by_label(std::string_view label) const override;
    std::vector<WindowEntry> window_entries() const override;

    // The loop (any thread). post() is false when the loop has ended.
    bool post(std::function<void()> task);
    bool is_loop_thread() const;
    bool loop_ended() const { return ended_.load(); }
    base::Result<void> send_runtime_message(WindowId window, WindowOp op) override;
    base::Result<void> post_close(WindowId window) override;
    base::Result<void> eval_script(WebviewId webview, std::string script) override;
    void request_exit(std::optional<int> code) override;

    // The application-wide menu listeners: added from any thread, called on the loop thread.
    void add_menu_listener(MenuEventListener listener);
    void menu_event(MenuEvent event) override;

    // Loop thread.
    Runtime& runtime() override { return *runtime_; }
    // Hands the message to the runtime within the document's byte budget (delivery_budget.h).
    // False when an event did not fit it: it is dropped for that document (`done` hears false).
    bool deliver(PageTarget page, PageMessage message, DeliveryDone done);
    // Error also when listening documents that hold too much unread did not get the event;
    // every other listener did.
    base::Result<void> emit_event(std::optional<EventTarget> target, std::string event,
                                  nlohmann::json payload) override;
    std::uint32_t listen(std::string event, EventTarget target, PageTarget page,
                         std::uint32_t handler) override;
    void unlisten(std::string_view event, std::uint32_t id, PageTarget page) override;
    bool page_listens(std::string_view event, const EventTarget& target) const;
    ResourceTable& resources(WebviewId webview) override { return resources_[webview]; }
    void forget_everywhere(const Resource* resource) override;

    // Managed state (any thread).
    bool manage_state(std::type_index type, std::shared_ptr<void> value);
    void* try_get_state(std::type_index type) const;

    // Build and run.
    // Makes the runtime before the first plugin that needs one (after the last at the latest).
    base::Result<void> init_plugins(std::vector<Plugin> plugins, const RuntimeMaker& make_runtime);
    void set_hooks(std::shared_ptr<PageLoadHook> page_load, SetupHook setup,
                   std::vector<WindowEventHook> window_events);
    int run();
    void shutdown();

    // RuntimeHandler
    void on_ready() override;
    void on_invoke(IncomingInvoke invoke) override;
    void on_window_event(WindowId window, const WindowEvent& event) override;
    void on_close_requested(WindowId window) override;
    void on_page_load(WebviewId webview, const std::string& url, PageLoadStage stage) override;
    void on_document_gone(PageTarget page) override;

    // Documents that hold channels, so that a send to one that is gone fails at once
    // (any thread).
    void document_has_channel(DocumentId document);
    bool document_alive(DocumentId document) const;

private:
    base::Result<void> make_runtime_once(const RuntimeMaker& make_runtime);
    bool dispatch(Invocation invocation, std::string_view name_space);
    void window_destroyed(WindowId window);
    void forward_to_page(const WindowEntry& entry, const WindowEvent& event);
    void run_window_event_hooks(const WindowEntry& entry, const WindowEvent& event);

    AppSettings settings_;
    std::span<const CommandNamespace> builtin_;
    mutable std::mutex runtime_mutex_;
    std::shared_ptr<Runtime> runtime_;
    std::atomic<bool> ended_{false};

    mutable std::mutex tables_mutex_;
    std::vector<WindowEntry> windows_;

    std::mutex plugins_mutex_;
    std::vector<Plugin> plugins_;

    std::shared_ptr<PageLoadHook> page_load_hook_;
    SetupHook setup_hook_;
    std::vector<WindowEventHook> window_event_hooks_;

    std::mutex menu_listeners_mutex_;
    std::vector<MenuEventListener> menu_listeners_;

    mutable std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

    struct Listener {
        std::string event;
        EventTarget target;
        PageTarget page;
        std::uint32_t handler = 0;
    };
    // A registration as its page makes it (web view, document, handler, event, target): a page
    // may repeat one, which is the same listener. Its document's listeners are next to it.
    using Registration = std::tuple<WebviewId, DocumentId, std::uint32_t, std::string, EventTarget::Kind, std::string>;
    static Registration registration_of(const Listener& listener);
    // Erases the listeners whose registrations lie in [first, end).
    void drop_listeners(const Registration& first, const Registration& end);
    std::map<std::uint32_t, Listener> listeners_;              // by id, so in the order made; loop thread
    std::map<Registration, std::uint32_t> registrations_;  // their ids; loop thread
    mutable std::mutex documents_mutex_;
    std::set<DocumentId> channel_documents_;
    std::map<WebviewId, ResourceTable> resources_;  // loop thread
    DeliveryBudget budget_;
    std::uint32_t next_event_id_ = 1;
};

// Whether a listener's target receives an event sent to `sent` (absent: sent to all).
bool event_target_matches(const EventTarget& listener, const std::optional<EventTarget>& sent);

// The responder the shell makes for one incoming call.
std::shared_ptr<Responder> make_responder(std::shared_ptr<AppCore> core, std::string command,
                                          std::function<void(InvokeResult)> respond);

}  // namespace shell
