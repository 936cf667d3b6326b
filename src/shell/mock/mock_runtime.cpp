// The display-less runtime.

#include "shell/mock/mock_runtime.h"

#include "shell/context/app_configuration.h"
#include "shell/core/events.h"

namespace shell::mock {

MockRuntime::~MockRuntime() = default;

// Calls start, then blocks until a task is queued or an exit is requested. Each task is taken
// under the lock but run outside it, so a task can post more tasks or call exit_loop without
// deadlocking on mutex_. Returns the exit code, or 0 when exit_loop was given none.
int MockRuntime::run(RuntimeHandler& handler) {
    start(handler);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return exit_requested_ || !tasks_.empty(); });
            // Checked before the queue: once an exit is requested, the tasks still queued are
            // dropped, not run.
            if (exit_requested_) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        run_task(task);
    }
    // ended_ makes post refuse any later task, and clearing the queue frees the closures that were
    // never run.
    std::lock_guard lock(mutex_);
    ended_ = true;
    tasks_.clear();
    return exit_code_.value_or(0);
}

// Handler and loop thread are recorded before on_ready runs, so on_ready can already post tasks
// and is_loop_thread is true inside it.
void MockRuntime::start(RuntimeHandler& handler) {
    {
        std::lock_guard lock(mutex_);
        handler_ = &handler;
        loop_thread_ = std::this_thread::get_id();
        started_ = true;
    }
    handler.on_ready();
}

// Runs tasks on the caller's thread until the queue is empty, including tasks posted by the tasks
// it runs; two queued tasks, the first posting one more, return 3. An exit request marks the
// runtime ended and drops the queue, and from then on each call returns 0.
std::size_t MockRuntime::pump() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (exit_requested_) {
                ended_ = true;
                tasks_.clear();
            }
            if (ended_ || tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        run_task(task);
        ++ran;
    }
}

void MockRuntime::run_task(std::function<void()>& task) { task(); }

// Refused (false) once an exit is requested or the loop has ended. The notify comes after the
// unlock, so the woken loop does not block on mutex_ at once.
bool MockRuntime::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (ended_ || exit_requested_) return false;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

bool MockRuntime::is_loop_thread() const {
    std::lock_guard lock(mutex_);
    return started_ && std::this_thread::get_id() == loop_thread_;
}

// Only the first request counts: its code is kept, and later calls change nothing.
void MockRuntime::exit_loop(std::optional<int> code) {
    {
        std::lock_guard lock(mutex_);
        if (exit_requested_) return;
        exit_requested_ = true;
        exit_code_ = code;
    }
    wake_.notify_one();
}

// True from the moment an exit is requested, before the loop has seen it.
bool MockRuntime::ended() const {
    std::lock_guard lock(mutex_);
    return ended_ || exit_requested_;
}

std::optional<int> MockRuntime::exit_code() const {
    std::lock_guard lock(mutex_);
    if (!exit_requested_) return std::nullopt;
    return exit_code_.value_or(0);
}

// Window and web view take ids from one counter, so the first window gets 1 and 2 and the second 3
// and 4. The web view's top document is live at once: document 1 for the first window. When
// creation fails, no counter moves.
base::Result<CreatedWindow> MockRuntime::create_window(const WindowConfig& config) {
    std::lock_guard lock(mutex_);
    if (fail_create_) return base::err("the window `" + config.label + "` could not be created");
    MockWindow window;
    window.id = next_id_++;
    window.webview = next_id_++;
    window.label = config.label;
    windows_[window.id] = window;
    top_documents_[window.webview] = next_document_;
    documents_[next_document_++] = window.webview;
    return CreatedWindow{window.id, window.webview};
}

// An unknown window returns before logging. With fail_ops_ set the operation is still logged but
// the record stays unchanged. StartDragging only logs.
base::Result<void> MockRuntime::window_op(WindowId id, WindowOp op) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return base::err("no such window");
    op_log_.push_back(it->second.label + ":" + window_op_name(op));
    if (fail_ops_) return base::err("the window refused " + std::string(window_op_name(op)));
    MockWindow& w = it->second;
    switch (op) {
        case WindowOp::Show: w.visible = true; break;
        case WindowOp::Hide: w.visible = false; break;
        case WindowOp::Focus: w.focused = true; break;
        case WindowOp::Minimize: w.minimized = true; break;
        case WindowOp::Unminimize: w.minimized = false; break;
        case WindowOp::Maximize: w.maximized = true; break;
        case WindowOp::Unmaximize: w.maximized = false; break;
        case WindowOp::ToggleMaximize: w.maximized = !w.maximized; break;
        case WindowOp::StartDragging: break;
    }
    return {};
}

base::Result<bool> MockRuntime::is_maximized(WindowId id) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return base::err("no such window");
    return it->second.maximized;
}

base::Result<PhysicalSize> MockRuntime::inner_size(WindowId id) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return base::err("no such window");
    return it->second.size;
}

// Collects every live document of the window's web view, top and subframes, under the lock. It
// closes them after the unlock, because close_document takes mutex_ itself and calls the handler.
// An unknown id does nothing and is not recorded as destroyed.
void MockRuntime::destroy_window(WindowId id) {
    std::vector<PageTarget> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(id);
        if (it == windows_.end()) return;
        for (const auto& [document, webview] : documents_)
            if (webview == it->second.webview) gone.push_back(PageTarget{webview, document});
        windows_.erase(it);
        destroyed_.push_back(id);
    }
    for (const auto& page : gone) close_document(page);
}

// 0 when the web view has no top document.
DocumentId MockRuntime::top_document(WebviewId webview) const {
    std::lock_guard lock(mutex_);
    auto it = top_documents_.find(webview);
    return it == top_documents_.end() ? 0 : it->second;
}

// The new document is live but not top, and it takes its id from the same counter as top
// documents.
DocumentId MockRuntime::open_document(WebviewId webview) {
    std::lock_guard lock(mutex_);
    documents_[next_document_] = webview;
    return next_document_++;
}

// Ignores a document that is not live or belongs to another web view, so closing twice tells the
// handler once. The document's held deliveries are failed with false outside the lock, and only
// then is the handler told.
void MockRuntime::close_document(PageTarget page) {
    std::vector<DeliveryDone> failed;
    {
        std::lock_guard lock(mutex_);
        auto it = documents_.find(page.document);
        if (it == documents_.end() || it->second != page.webview) return;
        documents_.erase(it);
        for (auto held = held_.begin(); held != held_.end();) {
            if (held->first != page.document) {
                ++held;
                continue;
            }
            failed.push_back(std::move(held->second));
            held = held_.erase(held);
        }
    }
    for (auto& done : failed)
        if (done) done(false);
    if (handler_) handler_->on_document_gone(page);
}

// Closes the current top document first, which fails its held deliveries and tells the handler,
// then opens a new one and makes it top. With no top document the close finds nothing.
DocumentId MockRuntime::navigate(WebviewId webview) {
    close_document(PageTarget{webview, top_document(webview)});
    const DocumentId next = open_document(webview);
    std::lock_guard lock(mutex_);
    top_documents_[webview] = next;
    return next;
}

// The script is only recorded, never run.
base::Result<void> MockRuntime::eval_script(WebviewId webview, std::string script) {
    std::lock_guard lock(mutex_);
    if (fail_eval_) return base::err("the script was not delivered");
    scripts_.emplace_back(webview, std::move(script));
    return {};
}

// Recorded only when the document is live and belongs to the web view. While holding, a live
// delivery with a callback waits in held_; otherwise the callback runs at once, outside the lock,
// with whether the document was live.
void MockRuntime::deliver(PageTarget page, PageMessage message, DeliveryDone done) {
    bool alive = false;
    {
        std::lock_guard lock(mutex_);
        auto it = documents_.find(page.document);
        alive = it != documents_.end() && it->second == page.webview;
        if (alive) {
            deliveries_.push_back(Delivery{page.webview, std::move(message), page.document});
            if (hold_ && done) {
                held_.emplace_back(page.document, std::move(done));
                return;
            }
        }
    }
    if (done) done(alive);
}

// Swaps out the whole held queue under the lock and calls each callback outside it, so a callback
// may deliver again; if holding is still on, those go into the fresh queue.
std::size_t MockRuntime::complete_held(bool delivered) {
    std::deque<std::pair<DocumentId, DeliveryDone>> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    for (auto& [document, done] : held)
        if (done) done(delivered);
    return held.size();
}

std::size_t MockRuntime::held_count() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

void MockRuntime::hold_deliveries(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
}
void MockRuntime::fail_window_ops(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ops_ = fail;
}
void MockRuntime::fail_eval(bool fail) {
    std::lock_guard lock(mutex_);
    fail_eval_ = fail;
}
void MockRuntime::fail_create(bool fail) {
    std::lock_guard lock(mutex_);
    fail_create_ = fail;
}

// With no frame, inner and outer position and size are the same, and decorated is always false.
base::Result<WindowState> MockRuntime::window_state(WindowId id) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return base::err("no such window");
    const MockWindow& w = it->second;
    WindowState s;
    s.title = w.title;
    s.inner_position = w.position;
    s.outer_position = w.position;
    s.inner_size = w.size;
    s.outer_size = w.size;
    s.minimized = w.minimized;
    s.maximized = w.maximized;
    s.focused = w.focused;
    s.visible = w.visible;
    s.decorated = false;
    s.dark = w.dark;
    return s;
}

std::vector<MonitorInfo> MockRuntime::monitors() {
    std::lock_guard lock(mutex_);
    return monitors_;
}

base::Result<PhysicalPosition> MockRuntime::cursor_position() {
    std::lock_guard lock(mutex_);
    return cursor_;
}

base::Result<WebviewBounds> MockRuntime::webview_bounds(WebviewId webview) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, w] : windows_)
        if (w.webview == webview) return WebviewBounds{{0, 0}, w.size};
    return base::err("no such webview");
}

// Flips the state only when devtools are allowed, which is off by default. Returns the state after
// the call.
base::Result<bool> MockRuntime::toggle_devtools(WebviewId webview) {
    std::lock_guard lock(mutex_);
    for (auto& [id, w] : windows_) {
        if (w.webview != webview) continue;
        if (devtools_allowed_) w.devtools_open = !w.devtools_open;
        return w.devtools_open;
    }
    return base::err("no such webview");
}

base::Result<void> MockRuntime::popup_menu(WindowId window, std::vector<NativeMenuItem> items,
                                           std::optional<PhysicalPosition> at, MenuActivated on_activate) {
    std::lock_guard lock(mutex_);
    if (!windows_.count(window)) return base::err("no such window");
    // Only recorded: the menu is never shown, and on_activate is kept for the test to call.
    popups_.push_back(MockPopup{window, std::move(items), at, std::move(on_activate)});
    return {};
}

base::Result<void> MockRuntime::set_window_menu(WindowId window, std::vector<NativeMenuItem> items,
                                                MenuActivated on_activate) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return base::err("no such window");
    it->second.menu_bar = std::move(items);
    it->second.on_menu_bar = std::move(on_activate);
    return {};
}

base::Result<TrayId> MockRuntime::create_tray(NativeTray tray, TrayCallbacks callbacks) {
    std::lock_guard lock(mutex_);
    // Tray ids come from their own counter, starting at 1; updates counts the calls to
    // update_tray.
    const TrayId id = next_tray_++;
    trays_[id] = MockTray{std::move(tray), std::move(callbacks), 0};
    return id;
}

base::Result<void> MockRuntime::update_tray(TrayId tray, NativeTray settings) {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(tray);
    if (it == trays_.end()) return base::err("no such tray icon");
    it->second.settings = std::move(settings);
    ++it->second.updates;
    return {};
}

void MockRuntime::remove_tray(TrayId tray) {
    std::lock_guard lock(mutex_);
    trays_.erase(tray);
}

void MockRuntime::set_monitors(std::vector<MonitorInfo> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}
void MockRuntime::set_cursor(PhysicalPosition position) {
    std::lock_guard lock(mutex_);
    cursor_ = position;
}
void MockRuntime::allow_devtools(bool allow) {
    std::lock_guard lock(mutex_);
    devtools_allowed_ = allow;
}
// Applies change to every window with the label while mutex_ is held. change must not call a
// member of this runtime that locks, because std::mutex is not recursive.
void MockRuntime::update_window(std::string_view label, const std::function<void(MockWindow&)>& change) {
    std::lock_guard lock(mutex_);
    for (auto& [id, w] : windows_)
        if (w.label == label) change(w);
}
std::vector<MockPopup> MockRuntime::popups() const {
    std::lock_guard lock(mutex_);
    return popups_;
}
std::map<TrayId, MockTray> MockRuntime::trays() const {
    std::lock_guard lock(mutex_);
    return trays_;
}

std::string MockRuntime::Answer::text() const {
    // Empty until the shell has answered; then the body text, or the error as JSON.
    if (!result) return {};
    if (result->ok()) return response_body_text(result->value());
    return result->error().dump();
}

std::shared_ptr<MockRuntime::Answer> MockRuntime::invoke_from(PageTarget page, std::string key, std::string body,
                                                              PageOrigin origin) {
    return send_invoke(page, std::move(key), std::move(body), std::move(origin), "application/json");
}

std::shared_ptr<MockRuntime::Answer> MockRuntime::invoke(WebviewId webview, std::string key,
                                                         std::string body, PageOrigin origin,
                                                         std::string content_type) {
    // The top document is read now, not when the task runs.
    return send_invoke(PageTarget{webview, top_document(webview)}, std::move(key), std::move(body), std::move(origin),
                       std::move(content_type));
}

// respond keeps answer alive through its shared pointer and records the result under mutex_. The
// handler sees the call only when run or pump runs the posted task. If post refuses the task, the
// answer stays unanswered.
std::shared_ptr<MockRuntime::Answer> MockRuntime::send_invoke(PageTarget page, std::string key, std::string body,
                                                              PageOrigin origin, std::string content_type) {
    auto answer = std::make_shared<Answer>();
    IncomingInvoke call;
    call.webview = page.webview;
    call.document = page.document;
    call.key = std::move(key);
    call.body = std::move(body);
    call.content_type = std::move(content_type);
    call.origin = std::move(origin);
    call.respond = [this, answer](InvokeResult result) {
        std::lock_guard lock(mutex_);
        answer->answered = true;
        answer->result.emplace(std::move(result));
    };
    auto shared = std::make_shared<IncomingInvoke>(std::move(call));
    post([this, shared] { handler_->on_invoke(std::move(*shared)); });
    return answer;
}

void MockRuntime::request_close(WindowId window) {
    // Goes through post like the real engine, so it is refused once the loop has ended.
    post([this, window] { handler_->on_close_requested(window); });
}

void MockRuntime::window_event(WindowId window, WindowEvent event) {
    post([this, window, event = std::move(event)] { handler_->on_window_event(window, event); });
}

void MockRuntime::page_load(WebviewId webview, std::string url, PageLoadStage stage) {
    post([this, webview, url = std::move(url), stage] { handler_->on_page_load(webview, url, stage); });
}

std::vector<std::string> MockRuntime::op_log() const {
    std::lock_guard lock(mutex_);
    return op_log_;
}
std::vector<std::pair<WebviewId, std::string>> MockRuntime::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}
std::vector<Delivery> MockRuntime::deliveries() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
}
// The first match in id order, since windows_ is a std::map.
std::optional<MockWindow> MockRuntime::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, w] : windows_)
        if (w.label == label) return w;
    return std::nullopt;
}
std::vector<WindowId> MockRuntime::destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
}

}  // namespace shell::mock
