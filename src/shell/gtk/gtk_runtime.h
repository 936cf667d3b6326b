#pragma once
// The real runtime: GTK 3 windows with one WebKitGTK web view each, the GLib main loop
// on the thread that calls run(), the shell's URI schemes for the program's own content
// and for page invocations, and the global page scripts at the start of every document.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/base/glib_ptr.h"
#include "shell/core/runtime.h"
#include "shell/gtk/uri_scheme.h"

typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {
class AssetStore;
}

namespace shell::gtk {

class WebWindow;

struct GtkRuntimeOptions {
    // The program's own content; may be null (then the content scheme serves nothing).
    std::shared_ptr<const AssetStore> assets;
    // Scripts run, in order, at the start of every document of every frame
    // (the global page API when the configuration switches it on; else empty).
    std::vector<std::string> page_scripts;
};

class GtkRuntime final : public Runtime {
public:
    // Fails when no display can be opened.
    static Result<std::unique_ptr<GtkRuntime>> create(GtkRuntimeOptions options);
    ~GtkRuntime() override;

    int run(RuntimeHandler& handler) override;
    bool post(std::function<void()> task) override;
    bool is_loop_thread() const override;
    void exit_loop(std::optional<int> code) override;

    Result<CreatedWindow> create_window(const WindowConfig& config) override;
    Result<void> window_op(WindowId window, WindowOp op) override;
    Result<bool> is_maximized(WindowId window) override;
    Result<PhysicalSize> inner_size(WindowId window) override;
    void destroy_window(WindowId window) override;

    Result<void> eval_script(WebviewId webview, std::string script) override;
    void deliver(WebviewId webview, PageMessage message, DeliveryDone done) override;

    // For the program's own use and tests: the native objects behind an id.
    WebWindow* find_window(WindowId window) const;
    WebKitWebView* find_webview(WebviewId webview) const;
    std::optional<WindowId> window_of_webview(WebviewId webview) const;

private:
    explicit GtkRuntime(GtkRuntimeOptions options);
    void receive(SchemeInvoke call, std::shared_ptr<InvokeResponder> responder);
    std::optional<WebviewId> webview_id(WebKitWebView* view) const;

    struct Entry {
        std::unique_ptr<WebWindow> window;
        WebviewId webview = 0;
    };

    GtkRuntimeOptions options_;
    GObjectPtr<WebKitWebContext> context_;
    std::unique_ptr<GMainLoop, void (*)(GMainLoop*)> loop_;
    RuntimeHandler* handler_ = nullptr;
    std::map<WindowId, Entry> windows_;
    WindowId next_window_ = 1;
    WebviewId next_webview_ = 1;
    std::optional<int> exit_code_;
    std::atomic<bool> ended_{false};
    // Late scheme requests reach the runtime only through this; cleared on destruction.
    std::shared_ptr<GtkRuntime*> self_ = std::make_shared<GtkRuntime*>(this);
};

// The address a window definition starts at: content paths go to the content scheme.
std::string start_address(const WindowConfig& config);

// The JSON text the page's dispatcher receives for a pushed message.
std::string page_message_json(const PageMessage& message);

}  // namespace shell::gtk
