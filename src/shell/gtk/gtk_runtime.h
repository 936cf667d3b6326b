#pragma once
// The real runtime: GTK 3 windows with one WebKitGTK web view each, the GLib main loop
// on the thread that calls run(), the shell's URI schemes for the program's own content
// and for page invocations, the global page scripts at the start of every document, and
// the guard on the engine's downloads (admitted origins only, never over a file).

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/glib_ptr.h"
#include "base/image.h"
#include "shell/core/runtime.h"
#include "shell/gtk/bridge/invoke_filter.h"
#include "shell/gtk/bridge/uri_scheme.h"
#include "shell/gtk/program_folders.h"

typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace shell {
class AssetStore;
class TrayIcon;
}

namespace shell::gtk {

class WebWindow;
class Mailboxes;
class PageCalls;
class DownloadGuard;
class FrameBar;
class FrameGuard;

struct GtkRuntimeOptions {
    // The program's own content; may be null (then the content scheme serves nothing).
    std::shared_ptr<const AssetStore> assets;
    // Scripts run, in order, at the start of every document of every frame
    // (the global page API when the configuration switches it on; else empty).
    std::vector<std::string> page_scripts;
    // Whether a document of `origin` in the window `label` may use the web Notification
    // API; unset refuses every origin.
    std::function<bool(std::string_view label, const PageOrigin& origin)> allow_notifications;
    // Whether any grant admits invocations from documents of `origin` at all; asked before
    // anything else of an invocation is read, and of every download. Unset refuses every
    // origin.
    std::function<bool(const PageOrigin& origin)> admits_origin;
    // The address prefixes (invoke_filter.h) of the frames that may load the invocation
    // scheme at all; unset, every frame may, and the origin gate alone decides.
    std::optional<std::vector<std::string>> invoke_frames;
    // Every window's icon (the taskbar's, the window switcher's); none leaves GTK's.
    std::optional<base::Image> window_icon;
};

class GtkRuntime final : public Runtime {
public:
    // Opens the X11 display (X11 alone, also in a Wayland session); fails, saying why, when
    // none can be opened.
    static base::Result<std::unique_ptr<GtkRuntime>> create(GtkRuntimeOptions options);
    ~GtkRuntime() override;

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
    // launch_answer.cpp
    void answer_launch(const std::string& startup_id, const std::function<void()>& respond) override;

    // For the program's own use and tests: the native objects behind an id.
    WebWindow* find_window(WindowId window) const;
    WebKitWebView* find_webview(WebviewId webview) const;
    // A page's tray icon by its id, while it is shown.
    TrayIcon* page_tray_icon(const std::string& id) const;

private:
    explicit GtkRuntime(GtkRuntimeOptions options);
    void receive(SchemeInvoke call, std::shared_ptr<InvokeResponder> responder);
    void receive_mailbox(WebKitURISchemeRequest* request, const std::string& path, WebKitWebView* view,
                         const std::string& origin, const std::map<std::string, std::string>& headers);
    std::optional<WebviewId> webview_id(WebKitWebView* view) const;
    void listen_for_collects(WebKitUserContentManager* manager, WebviewId webview);

    struct PageTray {
        NativeTray settings;
        TrayCallbacks callbacks;
        std::unique_ptr<TrayIcon> icon;  // absent while hidden
    };
    base::Result<void> show_tray(TrayId id, PageTray& tray);
    WebWindow* window_of(WebviewId webview) const;

    struct Entry {
        std::unique_ptr<WebWindow> window;
        WebviewId webview = 0;
        base::SignalConnection barred;  // the frame bar's watch on its view
    };

    GtkRuntimeOptions options_;
    OriginGate gate_;
    std::string collector_;  // the collector's script, told the granted frames
    // Where the guards' files go; a place of the run's own goes with the runtime.
    std::unique_ptr<GuardPlaces> places_ = std::make_unique<GuardPlaces>(GuardPlaces::of_this_user());
    // Keeps frames of other origins out while a guard against them is not in place.
    std::unique_ptr<FrameBar> frame_bar_;
    // Added to every web view's content manager: frames the grants do not admit cannot
    // load the invocation scheme.
    std::unique_ptr<InvokeFilter> invoke_filter_;
    base::GObjectPtr<WebKitWebContext> context_;
    std::unique_ptr<FrameGuard> frame_guard_;
    std::unique_ptr<GMainLoop, void (*)(GMainLoop*)> loop_;
    RuntimeHandler* handler_ = nullptr;
    std::map<WindowId, Entry> windows_;
    std::map<TrayId, PageTray> trays_;
    std::unique_ptr<Mailboxes> mailboxes_;
    std::unique_ptr<PageCalls> calls_;
    std::unique_ptr<DownloadGuard> downloads_;
    TrayId next_tray_ = 1;
    WindowId next_window_ = 1;
    WebviewId next_webview_ = 1;
    std::optional<int> exit_code_;
    std::atomic<bool> ended_{false};
    // Late scheme requests reach the runtime only through this; cleared on destruction.
    std::shared_ptr<GtkRuntime*> self_ = std::make_shared<GtkRuntime*>(this);
};

// The address a window definition starts at: content paths go to the content scheme.
std::string start_address(const WindowConfig& config);


}  // namespace shell::gtk
