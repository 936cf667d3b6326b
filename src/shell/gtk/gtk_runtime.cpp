/*
 * Runs the shell's windows on GTK and the web engine. create selects X11 and starts GTK, and the
 * constructor builds the one web context every window shares, with its scheme handlers, frame
 * guards, download guard, mailboxes and page calls. run binds the main thread and spins the GLib
 * loop until exit_loop; post queues work onto that loop until it has ended. Each window in
 * windows_ pairs a WindowId with one WebviewId, and callbacks from the engine, GTK and trays reach
 * the handler through self_, which the destructor clears so that late callbacks do nothing. When a
 * view commits a new main document, loses its web process or is destroyed, its mailboxes and page
 * calls end together.
 */
#include "shell/gtk/gtk_runtime.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sstream>
#include <utility>

#include "base/panic.h"
#include "shell/assets/asset_table.h"
#include "shell/assets/pixbuf_decode.h"
#include "shell/context/app_configuration.h"
#include "shell/core/events.h"
#include "shell/gtk/bridge/calls.h"
#include "shell/gtk/guards/download_guard.h"
#include "shell/gtk/guards/frame_bar.h"
#include "shell/gtk/guards/frame_guard.h"
#include "shell/gtk/bridge/mailbox.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/native_menu.h"
#include "shell/gtk/web_window.h"
#include "shell/gtk/x11_backend.h"
#include "shell/tray/tray.h"

namespace shell::gtk {
namespace {

#ifdef NDEBUG
// NDEBUG set: the inspector is off unless a window's configuration asks for it.
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// GDK wants channels from 0.0 to 1.0, so each 0–255 channel is divided by 255: 255 gives 1.0, 128
// gives about 0.502.
GdkRGBA rgba(const Color& c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// A background colour is set only when the configuration gives one; the start address comes from
// start_address.
WindowOptions options_from(const WindowConfig& c) {
    WindowOptions o;
    o.label = c.label;
    o.url = start_address(c);
    o.title = c.title;
    o.width = c.width;
    o.height = c.height;
    o.x = c.x;
    o.y = c.y;
    o.min_width = c.minWidth;
    o.min_height = c.minHeight;
    o.max_width = c.maxWidth;
    o.max_height = c.maxHeight;
    o.center = c.center;
    o.resizable = c.resizable;
    o.closable = c.closable;
    o.decorations = c.decorations;
    o.visible = c.visible;
    o.focus = c.focus;
    o.focusable = c.focusable;
    o.maximized = c.maximized;
    o.fullscreen = c.fullscreen;
    o.always_on_top = c.alwaysOnTop;
    o.always_on_bottom = c.alwaysOnBottom;
    o.visible_on_all_workspaces = c.visibleOnAllWorkspaces;
    o.skip_taskbar = c.skipTaskbar;
    o.transparent = c.transparent;
    o.drag_drop = c.dragDropEnabled;
    // Left unset, the inspector is there in debug builds only.
    o.devtools = c.devtools.value_or(kDebugBuild);
    o.javascript_disabled = c.javascriptDisabled;
    o.zoom_hotkeys = c.zoomHotkeysEnabled;
    o.user_agent = c.userAgent;
    if (c.backgroundColor) o.background = rgba(*c.backgroundColor);
    return o;
}

// The label goes through JSON encoding, so quotes or backslashes in it still make a valid script
// literal (main becomes "main"). The property can't be written, redefined or enumerated, and its
// objects are frozen, so page scripts cannot alter it.
std::string metadata_script(const std::string& label) {
    const std::string l = nlohmann::json(label).dump();
    return "Object.defineProperty(window, '__SHELL_METADATA__', {value: Object.freeze({"
           "currentWindow: Object.freeze({label: " + l + "}), "
           "currentWebview: Object.freeze({windowLabel: " + l + ", label: " + l + "})}),"
           " writable: false, configurable: false, enumerable: false});\n";
}

// `world` null: the page's own script world.
void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world = nullptr) {
    // Copied so that the C API gets a NUL-terminated string.
    const std::string text(source);
    // Every script goes into all frames at document start; with a world it runs in that isolated
    // world, out of the page's reach.
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager takes its own reference, so the one that new gave is dropped here.
    webkit_user_script_unref(script);
}

// Negative sizes clamp to 0 instead of wrapping: -5 gives 0, not 4294967291.
std::uint32_t to_u32(int v) { return v < 0 ? 0u : static_cast<std::uint32_t>(v); }

// Enter and drop carry the dragged paths, while over and leave carry none, and leave has no
// position either.
WindowEvent to_event(const WindowEventData& e) {
    switch (e.kind) {
        case WindowEventKind::Resized:
            return WindowEvent{Resized{PhysicalSize{to_u32(e.width), to_u32(e.height)}}};
        case WindowEventKind::Moved:
            return WindowEvent{Moved{PhysicalPosition{e.x, e.y}}};
        case WindowEventKind::Focused:
            return WindowEvent{Focused{e.focused}};
        case WindowEventKind::ScaleFactorChanged:
            return WindowEvent{ScaleFactorChanged{e.scale_factor, PhysicalSize{to_u32(e.width), to_u32(e.height)}}};
        case WindowEventKind::ThemeChanged:
            return WindowEvent{ThemeChanged{e.dark ? WindowTheme::Dark : WindowTheme::Light}};
        case WindowEventKind::Destroyed:
            return WindowEvent{Destroyed{}};
        case WindowEventKind::DragEnter:
            return WindowEvent{DragDrop{DragDropKind::Enter, e.paths, PhysicalPosition{e.x, e.y}}};
        case WindowEventKind::DragOver:
            return WindowEvent{DragDrop{DragDropKind::Over, {}, PhysicalPosition{e.x, e.y}}};
        case WindowEventKind::DragDrop:
            return WindowEvent{DragDrop{DragDropKind::Drop, e.paths, PhysicalPosition{e.x, e.y}}};
        case WindowEventKind::DragLeave:
            return WindowEvent{DragDrop{DragDropKind::Leave, {}, {}}};
    }
    // A kind outside the listed ones maps to Destroyed.
    return WindowEvent{Destroyed{}};
}

}  // namespace

// Every leading slash of an app path is dropped, so "/index.html" and "//index.html" both give
// kContentOrigin + "/index.html"; any other URL is used as written.
std::string start_address(const WindowConfig& config) {
    if (const auto* path = std::get_if<AppPath>(&config.url)) {
        std::string p = path->path;
        while (!p.empty() && p.front() == '/') p.erase(0, 1);
        return std::string(kContentOrigin) + "/" + p;
    }
    return std::get<Url>(config.url).href();
}

// The backend is chosen before gtk_init_check opens the display; with no display, creation returns
// no_x11_display's error instead of aborting.
base::Result<std::unique_ptr<GtkRuntime>> GtkRuntime::create(GtkRuntimeOptions options) {
    select_x11_backend();
    if (!gtk_init_check(nullptr, nullptr)) return base::err(no_x11_display());
    survive_vanished_windows();
    return std::unique_ptr<GtkRuntime>(new GtkRuntime(std::move(options)));
}

GtkRuntime::GtkRuntime(GtkRuntimeOptions options)
    : options_(std::move(options)), loop_(g_main_loop_new(nullptr, FALSE), g_main_loop_unref) {
    // The fallback of every window, those made later included.
    if (options_.window_icon) {
        // An icon that fails to decode leaves GTK's default icon as it was.
        if (base::GObjectPtr<GdkPixbuf> icon = image_to_pixbuf(*options_.window_icon))
            gtk_window_set_default_icon(icon.get());
    }
    // One context for every window: each window and the guards are built on it.
    context_ = base::adopt_gobject(webkit_web_context_new());
    std::shared_ptr<const AssetStore> assets = options_.assets;
    // Lookup for the shell's own content; with no asset store, every path resolves to nothing.
    ContentLookup content = [assets](std::string_view path) -> std::optional<ResolvedAsset> {
        if (!assets) return std::nullopt;
        return resolve_asset(*assets, path);
    };
    // kContentOrigin counts as the shell's own content and any other origin as remote; with no
    // admits_origin, nothing is admitted. The same gate goes to gate_, the frame bar, the download
    // guard and the schemes, so all of them judge origins alike.
    OriginGate gate = [admits = options_.admits_origin](const std::string& origin) {
        if (!admits) return false;
        return admits(origin == kContentOrigin ? PageOrigin::own_content() : PageOrigin::remote(origin));
    };
    gate_ = gate;
    // Fails the start rather than run collectors that would not know the barred frames.
    collector_ = base::expect_ok(collector_script(options_.invoke_frames));
    // The guards against frames of other origins, in place before any web process starts;
    // where one cannot be, such frames are kept out altogether.
    places_->sweep();
    frame_bar_ = std::make_unique<FrameBar>(gate);
    // The guard reports its trouble through the bar's close, passing its reason on.
    frame_guard_ = std::make_unique<FrameGuard>(context_.get(), options_.invoke_frames, *places_,
                                                [bar = frame_bar_.get()](const std::string& why) { bar->close(why); });
    // Only with invoke frames configured; a filter that is made is added to each window's content
    // manager in create_window, and one that can't be made closes the bar with its error.
    if (options_.invoke_frames) {
        auto filter = InvokeFilter::open(invoke_filter_rules(kInvokeScheme, *options_.invoke_frames), *places_);
        if (filter) invoke_filter_ = std::move(*filter);
        else frame_bar_->close("the invocation scheme's frame rule could not be made (" + filter.error() + ")");
    }
    calls_ = std::make_unique<PageCalls>();
    // A gone document is reported to the handler; the *self check keeps reports out after the
    // destructor has cleared self_.
    mailboxes_ = std::make_unique<Mailboxes>([self = self_](PageTarget page) {
        if (*self && (*self)->handler_) (*self)->handler_->on_document_gone(page);
    });
    // Only views of windows still alive count as the shell's, found through webview_id.
    downloads_ = std::make_unique<DownloadGuard>(
        context_.get(), [self = self_](WebKitWebView* view) { return *self && (*self)->webview_id(view).has_value(); },
        gate);
    // Invocations and mailbox requests from the engine go to receive and receive_mailbox; after
    // the destructor has cleared self_, they do nothing here.
    register_schemes(
        context_.get(), std::move(content), std::move(gate),
        [self = self_](SchemeInvoke call, std::shared_ptr<InvokeResponder> responder) {
            if (*self) (*self)->receive(std::move(call), std::move(responder));
        },
        [self = self_](WebKitURISchemeRequest* request, const std::string& path, WebKitWebView* view,
                       const std::string& origin, const std::map<std::string, std::string>& headers) {
            if (*self) (*self)->receive_mailbox(request, path, view, origin, headers);
        });
}

GtkRuntime::~GtkRuntime() {
    *self_ = nullptr;
    ended_.store(true);
    trays_.clear();
    windows_.clear();
    mailboxes_.reset();
    calls_.reset();
    downloads_.reset();
}

// The thread is bound as the main one before anything is posted, and on_ready is posted, so it
// runs only once the loop spins. After the loop quits, ended_ stops further posts and the handler
// is dropped; the exit code is the one given to exit_loop, or 0.
int GtkRuntime::run(RuntimeHandler& handler) {
    bind_main_thread();
    handler_ = &handler;
    post_to_main([this] {
        if (handler_) handler_->on_ready();
    });
    g_main_loop_run(loop_.get());
    ended_.store(true);
    handler_ = nullptr;
    return exit_code_.value_or(0);
}

// ended_ is atomic, so a post from any thread sees the end; false tells the caller the task will
// not run.
bool GtkRuntime::post(std::function<void()> task) {
    if (ended_.load()) return false;
    post_to_main(std::move(task));
    return true;
}

bool GtkRuntime::is_loop_thread() const { return on_main_thread(); }

// A call without a code keeps any code set earlier; the quit ends g_main_loop_run in run.
void GtkRuntime::exit_loop(std::optional<int> code) {
    if (code) exit_code_ = code;
    g_main_loop_quit(loop_.get());
}

base::Result<CreatedWindow> GtkRuntime::create_window(const WindowConfig& config) {
    // Every entry in windows_ is checked, whether its window is alive or not; the ids come from
    // counters and are never reused.
    for (const auto& [id, entry] : windows_) {
        if (entry.window->label() == config.label)
            return base::err("a window labelled `" + config.label + "` already exists");
    }
    const WindowId window_id = next_window_++;
    const WebviewId webview_id = next_webview_++;

    auto manager = base::adopt_gobject(webkit_user_content_manager_new());
    // With page scripts, the metadata script comes first, then the page scripts in order, then the
    // collector in its own world; with none, no script is added at all.
    if (!options_.page_scripts.empty()) {
        add_script(manager.get(), metadata_script(config.label));
        for (const auto& script : options_.page_scripts) add_script(manager.get(), script);
        add_script(manager.get(), collector_, kCollectorWorld);
    }
    // The collect handler is registered whether or not scripts were added.
    listen_for_collects(manager.get(), webview_id);
    if (invoke_filter_) webkit_user_content_manager_add_filter(manager.get(), invoke_filter_->filter());

    WindowCallbacks callbacks;
    // Events reach the handler with this window's id; the handler may be unset before run or after
    // it ends.
    callbacks.on_event = [this, window_id](const WindowEventData& data) {
        // The shell destroys windows itself and expects no event for that.
        if (data.kind == WindowEventKind::Destroyed) return;
        if (handler_) handler_->on_window_event(window_id, to_event(data));
    };
    callbacks.on_close_requested = [this, window_id] {
        if (handler_) handler_->on_close_requested(window_id);
    };
    // A commit is not passed to the handler: it only ends the view's mailboxes and calls. Started
    // and finished loads are passed on.
    callbacks.on_page_load = [this, webview_id](LoadStage stage, const std::string& url) {
        if (stage == LoadStage::Committed) {
            // A new main document: every earlier document of the view is gone.
            mailboxes_->webview_gone(webview_id);
            calls_->webview_gone(webview_id);
            return;
        }
        if (handler_)
            handler_->on_page_load(webview_id, url,
                                   stage == LoadStage::Started ? PageLoadStage::Started : PageLoadStage::Finished);
    };
    // Denied unless allow_notifications is set and approves this window's label and origin.
    callbacks.allow_notifications = [this, label = config.label](const PageOrigin& origin) {
        return options_.allow_notifications && options_.allow_notifications(label, origin);
    };
    // Its documents' mailboxes end now, not when their sockets happen to be dropped.
    callbacks.on_web_process_gone = [this, webview_id] {
        mailboxes_->webview_gone(webview_id);
        calls_->webview_gone(webview_id);
    };
    callbacks.admits_origin = gate_;
    auto window = std::make_unique<WebWindow>(context_.get(), manager.get(), options_from(config), std::move(callbacks));
    // The frame bar watches the view; the connection lives in the entry and goes with it.
    base::SignalConnection barred = frame_bar_->watch(window->web_view());
    windows_.emplace(window_id, Entry{std::move(window), webview_id, std::move(barred)});
    return CreatedWindow{window_id, webview_id};
}

// An entry whose window is no longer alive counts as absent.
WebWindow* GtkRuntime::find_window(WindowId window) const {
    auto it = windows_.find(window);
    return it == windows_.end() || !it->second.window->alive() ? nullptr : it->second.window.get();
}

// A linear search of windows_, skipping windows that have died.
WebKitWebView* GtkRuntime::find_webview(WebviewId webview) const {
    for (const auto& [id, entry] : windows_) {
        if (entry.webview == webview && entry.window->alive()) return entry.window->web_view();
    }
    return nullptr;
}

// The reverse of find_webview: a view of a dead window, or of no window, has no id.
std::optional<WebviewId> GtkRuntime::webview_id(WebKitWebView* view) const {
    for (const auto& [id, entry] : windows_) {
        if (entry.window->alive() && entry.window->web_view() == view) return entry.webview;
    }
    return std::nullopt;
}

base::Result<void> GtkRuntime::window_op(WindowId id, WindowOp op) {
    WebWindow* w = find_window(id);
    if (!w) return base::err("window not found");
    switch (op) {
        case WindowOp::Show: w->show(); break;
        case WindowOp::Hide: w->hide(); break;
        case WindowOp::Focus: w->set_focus(); break;
        case WindowOp::Minimize: w->minimize(); break;
        case WindowOp::Unminimize: w->unminimize(); break;
        case WindowOp::Maximize: w->maximize(); break;
        case WindowOp::Unmaximize: w->unmaximize(); break;
        case WindowOp::ToggleMaximize: w->toggle_maximize(); break;
        case WindowOp::StartDragging:
            // Dragging starts only while the main mouse button is held on the window.
            if (!w->start_dragging()) return base::err("the main mouse button is not pressed on the window");
            break;
    }
    return {};
}

base::Result<bool> GtkRuntime::is_maximized(WindowId id) {
    WebWindow* w = find_window(id);
    if (!w) return base::err("window not found");
    return w->is_maximized();
}

base::Result<PhysicalSize> GtkRuntime::inner_size(WindowId id) {
    WebWindow* w = find_window(id);
    if (!w) return base::err("window not found");
    const Size s = w->inner_size();
    // Negative sizes become 0 through to_u32.
    return PhysicalSize{to_u32(s.width), to_u32(s.height)};
}

void GtkRuntime::destroy_window(WindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    // Moved out first: destruction re-enters through GTK's destroy signal.
    auto entry = std::move(it->second);
    windows_.erase(it);
    entry.window.reset();
    // Once the window is gone, its view's mailboxes and page calls end as well.
    mailboxes_->webview_gone(entry.webview);
    calls_->webview_gone(entry.webview);
}

base::Result<void> GtkRuntime::eval_script(WebviewId webview, std::string script) {
    WebKitWebView* view = find_webview(webview);
    if (!view) return base::err("webview not found");
    // No callback is given, so the script's result and errors never come back; success means only
    // that it was handed to the view.
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

void GtkRuntime::deliver(PageTarget page, PageMessage message, DeliveryDone done) {
    // A view that no longer exists, or whose window has died, fails the delivery at once with
    // done(false).
    if (!find_webview(page.webview)) {
        if (done) done(false);
        return;
    }
    mailboxes_->deliver(page, std::move(message), std::move(done));
}

void GtkRuntime::receive_mailbox(WebKitURISchemeRequest* request, const std::string& path, WebKitWebView* view,
                                 const std::string& origin, const std::map<std::string, std::string>& headers) {
    const auto webview = webview_id(view);
    // A request from a view of no live window, or with an empty origin, gets a permission error
    // and opens nothing.
    if (!webview || origin.empty()) {
        base::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown caller"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    MailboxOpener opener;
    if (const auto secret = headers.find(kDocumentHeader); secret != headers.end()) opener.secret = secret->second;
    // The collector's key, then the origins around the document as its collector saw them.
    if (const auto collector = headers.find(kCollectorHeader); collector != headers.end()) {
        // The header holds words separated by whitespace: the collector's key, then the origins
        // around the document.
        std::istringstream words(collector->second);
        words >> opener.collector;
        for (std::string around; words >> around;) {
            opener.placement = Placement::Framed;
            if (!gate_ || !gate_(around)) {
                opener.placement = Placement::PlacedByStranger;
                break;
            }
        }
    }
    mailboxes_->receive(request, *webview, path, origin, opener);
}

// The collectors of every frame of the view collect through its content manager's handler,
// which exists only in their script world.
void GtkRuntime::listen_for_collects(WebKitUserContentManager* manager, WebviewId webview) {
    // Registered with replies, so every message is answered through a WebKitScriptMessageReply.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMailboxHandler,
                                                                          kCollectorWorld);
    // Per-connection data: the shared self lets a message that arrives after destruction be
    // refused instead of reaching a freed runtime, and the destroy notify frees it when the signal
    // disconnects.
    struct Target {
        std::shared_ptr<GtkRuntime*> self;
        WebviewId webview;
    };
    const std::string signal = std::string("script-message-with-reply-received::") + kMailboxHandler;
    g_signal_connect_data(
        manager, signal.c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer data) -> gboolean {
            const auto& target = *static_cast<Target*>(data);
            if (*target.self) {
                (*target.self)->mailboxes_->message(target.webview, value, reply);
            } else {
                // The runtime has been destroyed: the collector still gets an answer, as an error.
                webkit_script_message_reply_return_error_message(reply, "the shell has ended");
            }
            // TRUE: the reply is taken care of, here or by mailboxes_->message.
            return TRUE;
        }),
        new Target{self_, webview}, [](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
        GConnectFlags{});
}

void GtkRuntime::receive(SchemeInvoke call, std::shared_ptr<InvokeResponder> responder) {
    const auto webview = webview_id(call.web_view);
    // An unknown view, or no handler yet, rejects the call with a JSON string as its error.
    if (!webview || !handler_) {
        responder->reject(nlohmann::json("the calling web view is unknown").dump());
        return;
    }
    IncomingInvoke invoke;
    invoke.webview = *webview;
    const auto secret = call.headers.find(kDocumentHeader);
    // With the document header, the call is tied to the mailbox of that view, origin and secret,
    // if one exists.
    if (secret != call.headers.end()) invoke.document = mailboxes_->find(*webview, call.origin, secret->second);
    invoke.key = std::move(call.command);
    invoke.content_type = std::move(call.content_type);
    invoke.body = std::move(call.body);
    for (const auto& [name, value] : call.headers) invoke.headers.emplace_back(name, value);
    // A call marked local comes from the shell's own content; any other is judged by its remote
    // origin.
    invoke.origin = call.local ? PageOrigin::own_content() : PageOrigin::remote(call.origin);
    // A call its page may ask for again runs once; each of its requests gets the answer.
    const auto run = [this, &invoke](PageCalls::Respond respond) {
        invoke.respond = std::move(respond);
        if (handler_) handler_->on_invoke(std::move(invoke));
    };
    // Only calls with a document header go through the page calls; when take returns true, receive
    // stops there and leaves the responder to it. Otherwise run is called once, with a respond
    // that answers this responder alone.
    if (secret != call.headers.end() &&
        calls_->take(*webview, call.origin, secret->second, call.headers, responder, run))
        return;
    run([responder](InvokeResult result) {
        if (result.ok()) {
            responder->resolve(response_body_text(result.value()));
        } else {
            // The error is dumped compactly, and invalid UTF-8 is replaced rather than throwing.
            responder->reject(result.error().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
    });
}

// ---- state queries ----

WebWindow* GtkRuntime::window_of(WebviewId webview) const {
    // Like find_webview, but it returns the window that holds the view.
    for (const auto& [id, entry] : windows_)
        if (entry.webview == webview && entry.window->alive()) return entry.window.get();
    return nullptr;
}

base::Result<WindowState> GtkRuntime::window_state(WindowId id) {
    WebWindow* w = find_window(id);
    if (!w) return base::err("window not found");
    WindowState s;
    s.title = w->title();
    const Position inner = w->inner_position(), outer = w->outer_position();
    const Size inner_size = w->inner_size(), outer_size = w->outer_size();
    s.inner_position = {inner.x, inner.y};
    s.outer_position = {outer.x, outer.y};
    s.inner_size = {to_u32(inner_size.width), to_u32(inner_size.height)};
    s.outer_size = {to_u32(outer_size.width), to_u32(outer_size.height)};
    s.scale_factor = w->scale_factor();
    s.fullscreen = w->is_fullscreen();
    s.minimized = w->is_minimized();
    s.maximized = w->is_maximized();
    s.focused = w->is_focused();
    s.decorated = w->is_decorated();
    s.resizable = w->is_resizable();
    // GTK asks the window manager for maximising only when the window may be resized.
    s.maximizable = s.resizable;
    // Always reported as minimizable, whatever the window's settings.
    s.minimizable = true;
    s.closable = w->is_closable();
    s.visible = w->is_visible();
    s.enabled = w->is_enabled();
    s.always_on_top = w->is_always_on_top();
    s.dark = w->dark_theme();
    return s;
}

// GDK gives each monitor's geometry in logical pixels; multiplying by the monitor's integer scale
// gives physical ones. A 1920×1080 area at (1920,0) with scale 2 becomes 3840×2160 at (3840,0).
// With no display the list is empty.
std::vector<MonitorInfo> GtkRuntime::monitors() {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (!m) continue;
        const int scale = gdk_monitor_get_scale_factor(m);
        GdkRectangle area{}, work{};
        gdk_monitor_get_geometry(m, &area);
        gdk_monitor_get_workarea(m, &work);
        MonitorInfo info;
        const char* model = gdk_monitor_get_model(m);
        // A monitor with no model, or an empty one, is named by its index, such as monitor-0.
        info.name = model && *model ? model : "monitor-" + std::to_string(i);
        info.position = {area.x * scale, area.y * scale};
        info.size = {to_u32(area.width * scale), to_u32(area.height * scale)};
        info.work_position = {work.x * scale, work.y * scale};
        info.work_size = {to_u32(work.width * scale), to_u32(work.height * scale)};
        info.scale_factor = scale;
        // Matched by pointer; with no primary monitor, none is marked primary.
        info.primary = m == primary;
        out.push_back(std::move(info));
    }
    return out;
}

base::Result<PhysicalPosition> GtkRuntime::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return base::err("no pointer on this display");
    int x = 0, y = 0;
    // The pointer's spot in logical display coordinates, scaled by the monitor under it, or by 1
    // where there is none.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return PhysicalPosition{x * scale, y * scale};
}

base::Result<WebviewBounds> GtkRuntime::webview_bounds(WebviewId webview) {
    WebWindow* w = window_of(webview);
    if (!w) return base::err("webview not found");
    // The view's place and size within its window, with negative sizes clamped to 0.
    const Position p = w->view_position();
    const Size s = w->view_size();
    return WebviewBounds{{p.x, p.y}, {to_u32(s.width), to_u32(s.height)}};
}

base::Result<bool> GtkRuntime::toggle_devtools(WebviewId webview) {
    WebWindow* w = window_of(webview);
    if (!w) return base::err("webview not found");
    return w->toggle_devtools();
}

// ---- menus ----

base::Result<void> GtkRuntime::popup_menu(WindowId window, std::vector<NativeMenuItem> items,
                                          std::optional<PhysicalPosition> at, MenuActivated on_activate) {
    WebWindow* w = find_window(window);
    if (!w) return base::err("window not found");
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window()));
    // A window that isn't realised or isn't shown can't anchor a popup.
    if (!gdk || !w->is_visible()) return base::err("the window is not shown");
    // An empty list shows nothing and is no error.
    if (items.empty()) return {};
    GtkWidget* menu = gtk_menu_new();
    fill_menu(GTK_MENU_SHELL(menu), items, on_activate);
    w->keep_popup(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(w->window()), nullptr);
    GdkRectangle rect{0, 0, 1, 1};
    const double scale = w->scale_factor();
    // A given position is in physical pixels and is divided by the window's scale: (300,200) at
    // scale 2 becomes (150,100). Without one, the menu opens where the pointer is in the window.
    if (at) {
        rect.x = static_cast<int>(at->x / scale);
        rect.y = static_cast<int>(at->y / scale);
    } else {
        GdkDisplay* display = gdk_window_get_display(gdk);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
    // The menu's top-left corner goes on a 1×1 rectangle at that point.
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return {};
}

base::Result<void> GtkRuntime::set_window_menu(WindowId window, std::vector<NativeMenuItem> items,
                                               MenuActivated on_activate) {
    WebWindow* w = find_window(window);
    if (!w) return base::err("window not found");
    // An empty list removes the menu bar; any other list builds a new bar in the old one's place.
    if (items.empty()) {
        w->set_menu_bar(nullptr);
        return {};
    }
    GtkWidget* bar = gtk_menu_bar_new();
    fill_menu(GTK_MENU_SHELL(bar), items, on_activate);
    w->set_menu_bar(bar);
    return {};
}

// ---- tray icons of pages ----

base::Result<void> GtkRuntime::show_tray(TrayId id, PageTray& tray) {
    // The facility takes its settings once: a change is a new icon in the old one's place.
    tray.icon.reset();
    // A hidden tray has no icon, but its entry and settings stay for a later update.
    if (!tray.settings.visible) return {};
    TraySettings settings;
    settings.id = tray.settings.id;
    if (tray.settings.icon)
        settings.picture = *tray.settings.icon;
    // When the tooltip is empty, the title is shown instead.
    settings.tooltip = tray.settings.tooltip.empty() ? tray.settings.title : tray.settings.tooltip;
    settings.menu = flat_tray_menu(tray.settings.menu);
    settings.show_menu_on_left_click = tray.settings.show_menu_on_left_click;
    // Events go through the loop once more: a handler may replace this very icon.
    auto self = self_;
    // Item ids that are not decimal numbers are dropped, because stoull throws on them; "12"
    // reaches on_menu as 12.
    auto on_menu = [self, id](const std::string& item_id) {
        post_to_main([self, id, key = item_id] {
            if (!*self) return;
            // Looked up again by id when it runs, since by then the icon may have been removed or
            // replaced.
            auto it = (*self)->trays_.find(id);
            if (it == (*self)->trays_.end() || !it->second.callbacks.on_menu) return;
            try {
                it->second.callbacks.on_menu(std::stoull(key));
            } catch (const std::exception&) {
            }
        });
    };
    auto on_icon = [self, id](const TrayIconEvent& e) {
        nlohmann::json event{{"type", to_string(e.kind)},
                             {"id", e.id},
                             {"position", {{"x", e.position.x}, {"y", e.position.y}}},
                             {"rect", {{"position", {{"x", e.rect.x}, {"y", e.rect.y}}},
                                       {"size", {{"width", e.rect.width}, {"height", e.rect.height}}}}}};
        // Only clicks and double clicks carry a button, and only single clicks a button state.
        if (e.kind == TrayIconEvent::Kind::Click || e.kind == TrayIconEvent::Kind::DoubleClick)
            event["button"] = to_string(e.button);
        if (e.kind == TrayIconEvent::Kind::Click) event["buttonState"] = to_string(e.button_state);
        post_to_main([self, id, event = std::move(event)]() mutable {
            if (!*self) return;
            auto it = (*self)->trays_.find(id);
            if (it != (*self)->trays_.end() && it->second.callbacks.on_event)
                it->second.callbacks.on_event(std::move(event));
        });
    };
    auto icon = TrayIcon::create(std::move(settings), std::move(on_menu), std::move(on_icon));
    // On failure tray.icon stays null, as it was reset above.
    if (!icon) return base::err(std::move(icon).error());
    tray.icon = std::move(icon).value();
    return {};
}

base::Result<TrayId> GtkRuntime::create_tray(NativeTray settings, TrayCallbacks callbacks) {
    // The id is used up even when showing fails; then nothing is stored.
    const TrayId id = next_tray_++;
    PageTray tray{std::move(settings), std::move(callbacks), nullptr};
    auto shown = show_tray(id, tray);
    if (!shown) return base::err(std::move(shown).error());
    trays_.emplace(id, std::move(tray));
    return id;
}

base::Result<void> GtkRuntime::update_tray(TrayId id, NativeTray settings) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return base::err("tray icon not found");
    // The new settings are stored before showing, so a failed show leaves them in place with no
    // icon.
    it->second.settings = std::move(settings);
    return show_tray(id, it->second);
}

void GtkRuntime::remove_tray(TrayId id) { trays_.erase(id); }

// Found by the settings' id; a hidden tray has no icon and is not found.
TrayIcon* GtkRuntime::page_tray_icon(const std::string& id) const {
    for (const auto& [key, tray] : trays_)
        if (tray.settings.id == id && tray.icon) return tray.icon.get();
    return nullptr;
}

}  // namespace shell::gtk
