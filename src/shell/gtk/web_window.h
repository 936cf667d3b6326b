#pragma once
// One native window with its single web view: creation from a window description,
// the window operations the page commands carry out, and the engine's events turned
// into the shell's window events, close requests and page-load stages.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/glib_ptr.h"
#include "shell/core/runtime.h"
#include "shell/gtk/guards/crash_recovery.h"
#include "shell/gtk/guards/external_links.h"
#include "shell/gtk/guards/login_refusal.h"
#include "shell/gtk/guards/network_process_watch.h"
#include "shell/gtk/guards/top_navigation.h"
#include "shell/gtk/page_load.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell::gtk {

// What GTK can apply of a window definition. Sizes in logical pixels.
struct WindowOptions {
    std::string label;
    std::string url;  // already resolved: external URL or a content-scheme URL
    std::string title;
    double width = 800, height = 600;
    std::optional<double> x, y, min_width, min_height, max_width, max_height;
    bool center = false;
    bool resizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool transparent = false;
    bool drag_drop = true;
    bool devtools = false;
    bool javascript_disabled = false;
    bool zoom_hotkeys = false;
    std::optional<std::string> user_agent;
    std::optional<GdkRGBA> background;
};

enum class WindowEventKind {
    Resized, Moved, Focused, ScaleFactorChanged, ThemeChanged, Destroyed,
    DragEnter, DragOver, DragDrop, DragLeave,
};

struct WindowEventData {
    WindowEventKind kind{};
    int width = 0, height = 0;  // physical pixels (Resized; ScaleFactorChanged: new inner size)
    int x = 0, y = 0;           // physical pixels (Moved; drag positions in the view)
    bool focused = false;
    double scale_factor = 1;
    bool dark = false;
    std::vector<std::string> paths;  // DragEnter / DragDrop
};

// Committed: the main frame shows a new document from here on.
enum class LoadStage { Started, Committed, Finished };

struct WindowCallbacks {
    std::function<void(const WindowEventData&)> on_event;
    // The user or the system asked to close; the shell decides (and calls destroy()).
    std::function<void()> on_close_requested;
    std::function<void(LoadStage, const std::string& url)> on_page_load;
    // Answers the engine's notification permission requests; unset refuses them.
    std::function<bool(const PageOrigin&)> allow_notifications;
    // Every document the view showed is gone with its web process.
    std::function<void()> on_web_process_gone;
    // Whether a grant admits documents of an origin; unset admits every one. Only a
    // document of an admitted origin may take the top document to one that is not.
    OriginGate admits_origin;
};

struct Size {
    int width = 0, height = 0;
};
struct Position {
    int x = 0, y = 0;
};

class WebWindow {
public:
    // The view is created in `context` with `user_content` (scripts at document start).
    WebWindow(WebKitWebContext* context, WebKitUserContentManager* user_content,
              const WindowOptions& options, WindowCallbacks callbacks);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const { return label_; }
    GtkWindow* window() const { return window_.get(); }
    WebKitWebView* web_view() const { return view_; }
    bool alive() const { return window_ != nullptr; }

    void load_url(const std::string& url);
    // Loads the current document again; on the error page of a failed load, the failed address.
    void reload();
    // Queues the script for the current document; its result is not reported.
    bool eval_script(const std::string& script);

    void minimize();
    void unminimize();
    void maximize();
    void unmaximize();
    void toggle_maximize();
    void show();
    void hide();
    void set_focus();
    void center();
    void set_title(const std::string& title);
    // Moves the window with the pointer while the main button stays down.
    bool start_dragging();
    // Asks as the system's close would: the close-request callback decides.
    void request_close();
    // Closes for good: the native window and its view are destroyed.
    void destroy();

    bool is_maximized() const;
    bool is_minimized() const;
    bool is_visible() const;
    bool is_focused() const;
    bool is_fullscreen() const;
    bool is_decorated() const;
    bool is_resizable() const;
    bool is_closable() const;
    bool is_always_on_top() const;
    bool is_enabled() const;
    double scale_factor() const;
    Size inner_size() const;   // physical pixels
    Size outer_size() const;
    Position inner_position() const;
    Position outer_position() const;
    std::string title() const;
    bool dark_theme() const;
    // The web view's place inside the window, physical pixels.
    Position view_position() const;
    Size view_size() const;

    // Opens or closes the inspector where developer tools are allowed; whether it is open.
    bool toggle_devtools();
    // Replaces the menu bar above the web view; null takes it away.
    void set_menu_bar(GtkWidget* menu_bar);
    // Keeps a popup menu alive while it is shown (the next one replaces it).
    void keep_popup(GtkWidget* menu);

private:
    struct Press {
        bool down = false;
        guint button = 0;
        double root_x = 0, root_y = 0;
        guint32 time = 0;
    };
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static void on_scale(GObject*, GParamSpec*, gpointer self);
    static void on_theme(GObject*, GParamSpec*, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
    static gboolean on_key_unhandled(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
    static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer self);
    static gboolean on_view_close(WebKitWebView*, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
    static void on_resource_load_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean on_key_dead_view(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_new_window_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                         gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean on_navigation_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                         gpointer self);
    static gboolean on_key_off_site(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
    void return_to_shown();
    static gboolean on_real_press(GtkWidget*, GdkEvent*, gpointer self);
    void open_in_browser_if_asked(WebKitNavigationAction* action);
    void recover_from_crash(WebKitWebProcessTerminationReason reason);
    void recover(const std::string& address, bool reload_view, const char* reason);
    void show_crash_page();
    void on_network_process_gone();
    void recover_lost_load();

    void emit(const WindowEventData& event);
    void connect(gpointer instance, const char* signal, GCallback handler, bool after = false);

    std::string label_;
    base::GObjectPtr<GtkWindow> window_;  // null once destroyed (GTK's toplevel list holds it too)
    WebKitWebView* view_ = nullptr;  // in box_, under the menu bar if there is one
    GtkWidget* box_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    // Every handler this object connected with itself as the data; they go with the window.
    std::vector<base::SignalConnection> signals_;
    base::SignalConnection menu_bar_destroyed_;
    base::GObjectPtr<GtkWidget> popup_;
    bool devtools_ = false;
    bool inspector_open_ = false;
    WindowCallbacks callbacks_;
    GtkSettings* settings_ = nullptr;
    Press press_;
    bool drag_pending_ = false;  // start_dragging was asked during the current press
    Size last_size_{};
    Position last_position_{};
    bool have_geometry_ = false;
    bool dragging_files_ = false;
    bool focused_ = false;
    bool closable_ = true;
    bool drag_drop_ = true;
    std::string start_url_;
    CrashRecovery crash_recovery_;
    CrashPageTracker crash_page_;
    // The error page a crash gave, and the timer that shows it again after a pause.
    std::string crash_page_address_;
    std::string crash_page_reason_;
    base::SourceId crash_page_source_;
    // A lost load, whatever the engine reports, ends without its page (or hangs): it is tried
    // again as after a crash when it ends, or after a grace if it hangs.
    PageLoad load_;
    base::SourceId lost_load_source_;
    NetworkProcessWatch network_watch_{[this] { on_network_process_gone(); }};
    BrowserHandOvers hand_overs_;
    HeldKeys held_keys_;
    TopNavigations top_navigations_;
    base::SourceId undo_source_;  // takes the window back from a document it refused
    std::unique_ptr<LoginRefusal> login_refusal_;
};

}  // namespace shell::gtk
