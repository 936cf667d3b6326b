#pragma once
// A runtime without a display, for unit tests of the shell's logic. Windows are records;
// every operation, script and page message is logged for the test to read. The loop can
// run blocking (run) or be driven step by step from the test's thread (start + pump).

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/runtime.h"

namespace shell::mock {

struct MockWindow {
    WindowId id = 0;
    WebviewId webview = 0;
    std::string label;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    PhysicalSize size{800, 600};
    PhysicalPosition position{100, 50};
    std::string title;
    bool dark = false;
    bool devtools_open = false;
    std::vector<NativeMenuItem> menu_bar;
    MenuActivated on_menu_bar;
};

struct MockPopup {
    WindowId window = 0;
    std::vector<NativeMenuItem> items;
    std::optional<PhysicalPosition> at;
    MenuActivated on_activate;
};

struct MockTray {
    NativeTray settings;
    TrayCallbacks callbacks;
    std::size_t updates = 0;
};

struct Delivery {
    WebviewId webview = 0;
    PageMessage message;
    DocumentId document = 0;
};

class MockRuntime final : public Runtime {
public:
    MockRuntime() = default;
    ~MockRuntime() override;

    // Runtime
    int run(RuntimeHandler& handler) override;
    bool post(std::function<void()> task) override;
    bool is_loop_thread() const override;
    void exit_loop(std::optional<int> code) override;
    base::Result<CreatedWindow> create_window(const WindowConfig& config) override;
    base::Result<void> window_op(WindowId window, WindowOp op) override;
    base::Result<bool> is_maximized(WindowId window) override;
    base::Result<PhysicalSize> inner_size(WindowId window) override;
    void destroy_window(WindowId window) override;
    base::Result<void> eval_script(WebviewId webview, std::string script) override;
    void deliver(PageTarget page, PageMessage message, DeliveryDone done) override;
    base::Result<WindowState> window_state(WindowId window) override;
    std::vector<MonitorInfo> monitors() override;
    base::Result<PhysicalPosition> cursor_position() override;
    base::Result<WebviewBounds> webview_bounds(WebviewId webview) override;
    base::Result<bool> toggle_devtools(WebviewId webview) override;
    base::Result<void> popup_menu(WindowId window, std::vector<NativeMenuItem> items,
                                  std::optional<PhysicalPosition> at, MenuActivated on_activate) override;
    base::Result<void> set_window_menu(WindowId window, std::vector<NativeMenuItem> items,
                                       MenuActivated on_activate) override;
    base::Result<TrayId> create_tray(NativeTray tray, TrayCallbacks callbacks) override;
    base::Result<void> update_tray(TrayId tray, NativeTray settings) override;
    void remove_tray(TrayId tray) override;

    // What the display would say; the test sets it.
    void set_monitors(std::vector<MonitorInfo> monitors);
    void set_cursor(PhysicalPosition position);
    void allow_devtools(bool allow);
    void update_window(std::string_view label, const std::function<void(MockWindow&)>& change);
    std::vector<MockPopup> popups() const;
    std::map<TrayId, MockTray> trays() const;

    // Driving the loop from a test: start() makes the calling thread the loop thread and
    // calls on_ready; pump() runs the queued tasks (also those they queue) and returns how
    // many ran.
    void start(RuntimeHandler& handler);
    std::size_t pump();
    bool ended() const;
    std::optional<int> exit_code() const;

    // The engine side: a page invocation as the engine would deliver it. The answer is
    // recorded and returned by the future-like slot once the shell responds.
    struct Answer {
        bool answered = false;
        std::optional<InvokeResult> result;
        std::string text() const;  // the JSON text of the body or of the error
        bool ok() const { return result && result->ok(); }
    };
    // From the web view's top document.
    std::shared_ptr<Answer> invoke(WebviewId webview, std::string key, std::string body,
                                   PageOrigin origin = PageOrigin::own_content(),
                                   std::string content_type = "application/json");
    // From one document (0: a document without a mailbox).
    std::shared_ptr<Answer> invoke_from(PageTarget page, std::string key, std::string body,
                                        PageOrigin origin = PageOrigin::own_content());

    // Documents with a mailbox. Each web view starts with a top document; a subframe's
    // document comes with open_document; navigate replaces the top document; a document
    // that goes fails what it was handed and takes nothing more.
    DocumentId top_document(WebviewId webview) const;
    DocumentId open_document(WebviewId webview);
    void close_document(PageTarget page);  // loop thread
    DocumentId navigate(WebviewId webview);  // loop thread; the new top document
    // Engine events, delivered through the loop as the real runtime would.
    void request_close(WindowId window);
    void window_event(WindowId window, WindowEvent event);
    void page_load(WebviewId webview, std::string url, PageLoadStage stage);

    // What the shell did. Operations are logged as "label:op" ("main:hide").
    std::vector<std::string> op_log() const;
    std::vector<std::pair<WebviewId, std::string>> scripts() const;
    std::vector<Delivery> deliveries() const;
    std::optional<MockWindow> window(std::string_view label) const;
    std::vector<WindowId> destroyed() const;

    // Deliveries complete at once unless held; held ones wait for complete_held().
    void hold_deliveries(bool hold);
    std::size_t complete_held(bool delivered = true);  // loop thread
    std::size_t held_count() const;

    // Failure switches.
    void fail_window_ops(bool fail);
    void fail_eval(bool fail);
    void fail_create(bool fail);

private:
    void run_task(std::function<void()>& task);
    std::shared_ptr<Answer> send_invoke(PageTarget page, std::string key, std::string body, PageOrigin origin,
                                        std::string content_type);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    RuntimeHandler* handler_ = nullptr;
    std::thread::id loop_thread_;
    bool started_ = false;
    bool ended_ = false;
    bool exit_requested_ = false;
    std::optional<int> exit_code_;

    std::map<WindowId, MockWindow> windows_;
    WindowId next_id_ = 1;
    std::vector<std::string> op_log_;
    std::vector<std::pair<WebviewId, std::string>> scripts_;
    std::vector<Delivery> deliveries_;
    std::vector<WindowId> destroyed_;
    bool hold_ = false;
    std::deque<std::pair<DocumentId, DeliveryDone>> held_;
    std::map<DocumentId, WebviewId> documents_;  // the live ones
    std::map<WebviewId, DocumentId> top_documents_;
    DocumentId next_document_ = 1;
    bool fail_ops_ = false;
    bool fail_eval_ = false;
    bool fail_create_ = false;
    std::vector<MonitorInfo> monitors_{MonitorInfo{"mock-0", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0, true}};
    PhysicalPosition cursor_{10, 20};
    bool devtools_allowed_ = false;
    std::vector<MockPopup> popups_;
    std::map<TrayId, MockTray> trays_;
    TrayId next_tray_ = 1;
};

}  // namespace shell::mock
