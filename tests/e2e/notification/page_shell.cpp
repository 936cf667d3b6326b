/*
 * Runs the shell with this program's context and the plugins under test on the placeholder page,
 * then hands a PageSession to the test body on the main loop once the page has loaded.
 * run_page_shell sets g_runtime for the length of the run so PageSession::js can find the main
 * window's WebKit view. Both js and wait_until keep the GLib main context turning while they wait,
 * so the body can block in them on the loop's own thread.
 */
#include "page_shell.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "config/context.h"
#include "shell/base/glib_ptr.h"
#include "shell/core/run_app.h"
#include "shell/gtk/gtk_runtime.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/runtime_factory.h"
#include "shell/url/url.h"

namespace plugin_test {
namespace {

using Clock = std::chrono::steady_clock;

// A 10 ms timer with this callback makes the blocking g_main_context_iteration return at least
// that often, so the condition and deadline are rechecked even when nothing else happens.
gboolean wake(gpointer) { return G_SOURCE_CONTINUE; }

// Set only while run_page_shell's loop runs; null before and after.
shell::gtk::GtkRuntime* g_runtime = nullptr;

WebKitWebView* main_view(shell::AppHandle& app) {
    auto w = app.find_window_by_label("main");
    // Null when the main window, the runtime or the window's web view is missing.
    if (!w || !g_runtime) return nullptr;
    auto webview = w->webview();
    return webview ? g_runtime->find_webview(webview->id()) : nullptr;
}

}  // namespace

bool PageSession::wait_until(const std::function<bool()>& condition, double seconds) {
    const guint timer = g_timeout_add(10, wake, nullptr);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    bool ok = true;
    while (!condition()) {
        if (Clock::now() > deadline) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    // Removed on both exits so no timer outlives the wait.
    g_source_remove(timer);
    return ok;
}

nlohmann::json PageSession::js(const std::string& body, double seconds) {
    // The result is always a JSON string: undefined becomes null, since JSON.stringify would drop
    // an undefined value, and a rejection carries its message when it has one.
    const std::string wrapped = "return (async () => {" + body +
                                "})().then(v => JSON.stringify({ok: v === undefined ? null : v}),"
                                " e => JSON.stringify({err: (e && e.message) ? e.message : e}));";
    struct Outcome {
        bool done = false;
        std::string text;
    };
    // Shared with the callback, which may still run after a timed-out call has returned.
    auto outcome = std::make_shared<Outcome>();
    webkit_web_view_call_async_javascript_function(
        main_view(app_), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Adopts the heap shared_ptr passed below and deletes it on return, so Outcome lives
            // until the callback is done.
            std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            shell::GErrorPtr owned(error);
            if (value) {
                shell::GCharPtr text(jsc_value_to_string(value));
                (*out)->text = text.get();
                g_object_unref(value);
            } else {
                (*out)->text = nlohmann::json{{"err", error ? error->message : "no result"}}.dump();
            }
            (*out)->done = true;
        },
        new std::shared_ptr<Outcome>(outcome));
    if (!wait_until([&] { return outcome->done; }, seconds)) return nlohmann::json{{"err", "timed out"}};
    // Parsed without exceptions: text that is not JSON yields a discarded value instead of
    // throwing.
    return nlohmann::json::parse(outcome->text, nullptr, false);
}

int run_page_shell(PageShellOptions options, const std::function<void(PageSession&)>& body) {
    shell::AppContext context = dorvi::build_context(dorvi::embedded_assets());
    // at(0) throws when the context has no window; adjust runs after this line, so it may still
    // change the URL.
    context.configuration.app.windows.at(0).url = shell::AppPath{"index.html"};
    if (options.adjust) options.adjust(context);
    auto shared = std::make_shared<shell::AppContext>(std::move(context));

    auto created = shell::gtk::create_runtime(shared);
    if (!created) return -1;
    // A non-owning pointer; the runtime itself moves into the App below.
    g_runtime = created.value().get();

    // Shared by both hooks and set once the page's load reaches Finished.
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    shell::Builder builder;
    for (auto& plugin : options.plugins) builder.add_plugin(std::move(plugin));
    builder.set_page_load_hook([loaded](shell::Webview&, const shell::PageLoadPayload& payload) {
        if (payload.stage == shell::PageLoadStage::Finished) loaded->store(true);
    });
    builder.set_setup_hook([&body, loaded](shell::AppHandle& app) -> shell::Result<void> {
        // The body waits on the loop: it runs in a turn of its own, not inside setup.
        shell::gtk::post_to_main([&body, loaded, app] {
            PageSession session(app);
            // Waits the default 20 seconds at most; the body runs whether or not the page reported
            // finishing.
            session.wait_until([&] { return loaded->load(); });
            body(session);
        });
        return {};
    });
    auto app = shell::App::build(std::move(builder), shell::settings_from_context(shared), std::move(created).value());
    if (!app) return -2;
    // Blocks in the loop until the body ends it, and returns the code it ended with.
    const int code = app.value()->run();
    g_runtime = nullptr;
    return code;
}

}  // namespace plugin_test
