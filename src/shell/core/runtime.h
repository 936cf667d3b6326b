#pragma once
// The runtime interface: what the shell's logic needs of a window toolkit and web engine.
// The real implementation is GTK 3 + WebKitGTK (src/shell/gtk); the mock one (src/shell/mock)
// has no display and serves the unit tests.
//
// Threads: the runtime's event loop runs on the thread that called run(). Every method
// below except post() and is_loop_thread() is called by the shell on the loop thread
// only, and every RuntimeHandler entry is called by the runtime on the loop thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/assets/window_icon.h"

namespace shell {

struct WindowConfig;  // shell/context/app_configuration.h

// Runtime identifiers of windows and web views; never reused within a run.
using WindowId = std::uint64_t;
using WebviewId = std::uint64_t;
// A document (one load of one frame) of a web view that can receive page messages; 0 is
// none. Never reused within a run.
using DocumentId = std::uint64_t;

// Where a page message goes: one document of one web view, and no other.
struct PageTarget {
    WebviewId webview = 0;
    DocumentId document = 0;
    friend bool operator==(const PageTarget&, const PageTarget&) = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// Window operations carried out by the runtime. Closing is not one of them: a close
// request goes through the shell's close-request procedure, and the shell destroys a
// window with Runtime::destroy_window.
enum class WindowOp {
    Show,
    Hide,
    Focus,
    Minimize,
    Unminimize,
    Maximize,
    Unmaximize,
    ToggleMaximize,
    StartDragging,  // move the window with the pointer while the main button stays down
};
const char* window_op_name(WindowOp op);

// A JSON text built elsewhere (for example by the capture plugin's byte-exact writers),
// handed on without being parsed or copied again.
struct JsonText {
    std::string text;
};

// A JSON text built once and then only read: every message of one emit shares it, so a
// fan-out to many listeners copies none of it. A text grown by appending may hold up to
// twice its size; what is shared is held for a while and counted by its size, so the
// room it will never use goes first.
using SharedText = std::shared_ptr<const std::string>;
inline SharedText share_text(std::string text) {
    if (text.capacity() - text.size() > text.size() / 32) text.shrink_to_fit();
    return std::make_shared<const std::string>(std::move(text));
}

// A reply or message body for the page: a JSON value or a prebuilt JSON text.
using ResponseBody = std::variant<nlohmann::json, JsonText>;

// The JSON text of a body (the value serialised compactly, or the text itself).
std::string response_body_text(const ResponseBody& body);

// An error answer for the page: a JSON value, in practice a JSON string.
using InvokeError = nlohmann::json;

// The answer to one invocation.
using InvokeResult = base::Result<ResponseBody, InvokeError>;

// The page's origin as the engine establishes it for the calling frame (never a value the
// page supplies): the program's own content served by the shell's URI scheme, or the
// serialised origin / address of a remote document.
struct PageOrigin {
    bool local = false;
    std::string url;  // empty when local
    static PageOrigin own_content() { return PageOrigin{true, {}}; }
    static PageOrigin remote(std::string url) { return PageOrigin{false, std::move(url)}; }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One invocation as the engine received it, before any check.
struct IncomingInvoke {
    WebviewId webview = 0;
    // The calling document, when it has opened its mailbox (same web view and origin);
    // else 0, and nothing can be delivered to it.
    DocumentId document = 0;
    std::string key;           // e.g. "plugin:window|minimize"
    std::string content_type;  // "application/octet-stream" makes the body raw bytes; else JSON
    std::string body;          // raw request body; empty JSON body = null
    Headers headers;
    PageOrigin origin;
    std::uint32_t callback = 0;  // the page's success and error callback ids, if it uses them
    std::uint32_t error = 0;
    // Called exactly once by the shell, on the loop thread, with the answer.
    std::function<void(InvokeResult)> respond;
};

// Messages for a page's document (not replies: those go back through IncomingInvoke::respond).
struct ChannelMessage {
    std::uint32_t channel = 0;  // the page's channel id
    std::uint64_t index = 0;    // 0, 1, 2, ... in the order sent
    ResponseBody body;
};
struct ChannelEnd {
    std::uint32_t channel = 0;
    std::uint64_t count = 0;  // messages sent on the channel
};
struct EventMessage {
    std::uint32_t handler = 0;  // the page's callback id given to listen
    std::string event;
    std::uint32_t event_id = 0;  // the id listen answered
    SharedText payload;          // the payload's JSON text, shared by the emit's messages
};
using PageMessage = std::variant<ChannelMessage, ChannelEnd, EventMessage>;

// Called exactly once per delivery, on the loop thread, when the document has taken the
// message (true) or it cannot be delivered (false: the document or its web view is gone).
// The shell uses it to bound the messages in flight per channel.
using DeliveryDone = std::function<void(bool delivered)>;

enum class PageLoadStage { Started, Finished };

struct WindowEvent;  // events.h

// What the window state queries read, taken in one look. Positions and sizes in physical
// pixels; positions in screen coordinates.
struct WindowState {
    std::string title;
    PhysicalPosition inner_position;
    PhysicalPosition outer_position;
    PhysicalSize inner_size;
    PhysicalSize outer_size;
    double scale_factor = 1.0;
    bool fullscreen = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool decorated = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool enabled = true;
    bool always_on_top = false;
    bool dark = false;  // the theme the window is drawn in
};

// One monitor; its area and work area in physical pixels, screen coordinates.
struct MonitorInfo {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_position;
    PhysicalSize work_size;
    double scale_factor = 1.0;
    bool primary = false;
};

// Where a web view sits inside its window, physical pixels.
struct WebviewBounds {
    PhysicalPosition position;
    PhysicalSize size;
};

// A native menu entry as the runtime shows it (a snapshot of the page's menu). The key
// comes back when the user activates the entry.
struct NativeMenuItem {
    enum class Kind { Normal, Check, Separator, Submenu };
    Kind kind = Kind::Normal;
    std::uint64_t key = 0;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::optional<base::Image> icon;
    std::vector<NativeMenuItem> items;  // Submenu
};
using MenuActivated = std::function<void(std::uint64_t key)>;

// A tray icon a page made. Hidden icons are not shown at all.
using TrayId = std::uint64_t;
struct NativeTray {
    std::string id;
    std::optional<base::Image> icon;
    std::string tooltip;
    std::string title;
    std::vector<NativeMenuItem> menu;
    bool show_menu_on_left_click = true;
    bool visible = true;
};
struct TrayCallbacks {
    MenuActivated on_menu;
    // The icon's pointer events in the page's form:
    // {"type": "Click" | "DoubleClick" | "Enter" | "Move" | "Leave", "id", "position": {x, y},
    //  "rect": {"position": {x, y}, "size": {width, height}}, "button", "buttonState"}.
    std::function<void(nlohmann::json event)> on_event;
};

// A window the runtime created for a window definition, with its one web view.
struct CreatedWindow {
    WindowId window = 0;
    WebviewId webview = 0;
};

// What the runtime reports back to the shell; implemented by the shell's App.
class RuntimeHandler {
public:
    virtual ~RuntimeHandler() = default;
    // The loop is running: the shell creates the configured windows and runs setup.
    virtual void on_ready() = 0;
    // A page invocation; answered exactly once through its respond function.
    virtual void on_invoke(IncomingInvoke invoke) = 0;
    // A window event other than a close request (see events.h for the kinds).
    virtual void on_window_event(WindowId window, const WindowEvent& event) = 0;
    // The user or the system asks to close the window (GTK delete-event). The runtime
    // never destroys the window itself; the shell decides.
    virtual void on_close_requested(WindowId window) = 0;
    // Page-load stages of a web view; Finished also when the navigation failed.
    virtual void on_page_load(WebviewId webview, const std::string& url, PageLoadStage stage) = 0;
    // A document that opened its mailbox is gone (navigated away, reloaded, its frame
    // removed, its web view destroyed): nothing reaches it any more.
    virtual void on_document_gone(PageTarget page) = 0;
};

class Runtime {
public:
    virtual ~Runtime() = default;

    // Runs the event loop on the calling thread until exit_loop(); calls
    // handler.on_ready() once, from inside the loop, before anything else. Returns the
    // exit code given to exit_loop (0 when none was given).
    virtual int run(RuntimeHandler& handler) = 0;
    // Any thread. Queues the task to run on the loop thread; tasks run in the order
    // posted. False when the loop has ended (or was never started and has been shut down):
    // the task is then dropped without running.
    virtual bool post(std::function<void()> task) = 0;
    // Any thread.
    virtual bool is_loop_thread() const = 0;
    // Ends the loop after the current task; run() returns the code.
    virtual void exit_loop(std::optional<int> code) = 0;

    // Creates the window and its web view (both labelled config.label) and starts
    // loading the configured address.
    virtual base::Result<CreatedWindow> create_window(const WindowConfig& config) = 0;
    virtual base::Result<void> window_op(WindowId window, WindowOp op) = 0;
    virtual base::Result<bool> is_maximized(WindowId window) = 0;
    virtual base::Result<PhysicalSize> inner_size(WindowId window) = 0;
    // Destroys the native window and its web view. The runtime reports no event for it.
    virtual void destroy_window(WindowId window) = 0;
    virtual base::Result<WindowState> window_state(WindowId window) = 0;
    // Every monitor, in the toolkit's order.
    virtual std::vector<MonitorInfo> monitors() = 0;
    virtual base::Result<PhysicalPosition> cursor_position() = 0;

    virtual base::Result<WebviewBounds> webview_bounds(WebviewId webview) = 0;
    // Opens the inspector, or closes it when open, where the web view allows developer
    // tools; answers whether it is open afterwards (false: not allowed, nothing opened).
    virtual base::Result<bool> toggle_devtools(WebviewId webview) = 0;

    // Shows the menu over the window, at the position (window coordinates) or else at the
    // pointer. `on_activate` runs on the loop thread for the entry the user picks.
    virtual base::Result<void> popup_menu(WindowId window, std::vector<NativeMenuItem> items,
                                          std::optional<PhysicalPosition> at, MenuActivated on_activate) = 0;

    // Shows the entries as the window's menu bar; an empty list takes the bar away.
    virtual base::Result<void> set_window_menu(WindowId window, std::vector<NativeMenuItem> items,
                                               MenuActivated on_activate) = 0;

    // Tray icons of pages. update_tray replaces everything but the callbacks.
    virtual base::Result<TrayId> create_tray(NativeTray tray, TrayCallbacks callbacks) = 0;
    virtual base::Result<void> update_tray(TrayId tray, NativeTray settings) = 0;
    virtual void remove_tray(TrayId tray) = 0;

    // Runs `respond`, the answer to a later launch of the program that came with this
    // startup-notification id (empty: none): what it shows may take the focus as that
    // launch's, and the launcher's busy feedback ends after it. Default: only runs it.
    virtual void answer_launch(const std::string& startup_id, const std::function<void()>& respond) {
        (void)startup_id;
        respond();
    }

    // Queues the script for evaluation in the web view's current document; its result or
    // exception never comes back. An error means the script was not delivered.
    virtual base::Result<void> eval_script(WebviewId webview, std::string script) = 0;
    // Hands a message to that document only, after those handed to it before; `done` is
    // called exactly once, on the loop thread. A document that is gone takes nothing.
    virtual void deliver(PageTarget page, PageMessage message, DeliveryDone done) = 0;
};

}  // namespace shell
