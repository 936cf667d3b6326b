/*
 * Runs the shell with the screen plugin added, opens a start URL, and hands a GtkSession to a test
 * body once that page has loaded. The setup hook posts the body to a main-loop turn of its own.
 * There GtkSession turns the GLib default context by hand in wait_until, which pump and js build
 * on. js runs wrapped page code in the main window's web view and parses the JSON it settles with,
 * and the app is told to exit after the body if it has not been already.
 */
#include "screen_harness.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "config/context.h"
#include "screen/plugin.h"
#include "shell/base/glib_ptr.h"
#include "shell/core/app.h"
#include "shell/core/run_app.h"
#include "shell/gtk/gtk_runtime.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/runtime_factory.h"
#include "shell/gtk/web_window.h"
#include "shell/url/url.h"

namespace screen_e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Only returns CONTINUE, so the 10 ms timer stays installed and each blocking iteration wakes to
// recheck the condition.
gboolean wake(gpointer) { return G_SOURCE_CONTINUE; }

class GtkSession final : public Session {
public:
    GtkSession(shell::AppHandle app, shell::gtk::GtkRuntime& runtime) : app_(std::move(app)), runtime_(runtime) {}

    bool wait_until(const std::function<bool()>& condition, double seconds) override {
        // A timer keeps the loop turning while nothing else happens.
        const guint timer = g_timeout_add(10, wake, nullptr);
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        bool ok = true;
        // The condition is tested before the deadline, so one that is already true returns true
        // even with zero seconds.
        while (!condition()) {
            if (Clock::now() > deadline) {
                ok = false;
                break;
            }
            g_main_context_iteration(nullptr, TRUE);
        }
        // Removed on both exits, or a leftover source would keep waking the loop.
        g_source_remove(timer);
        return ok;
    }

    void pump(double seconds) override {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        // The condition turns true only past the deadline, and the extra second stops wait_until's
        // own limit from ending first. For example, pump(2) ends after 2 s against a 3 s limit.
        wait_until([&] { return Clock::now() > deadline; }, seconds + 1);
    }

    nlohmann::json js(const std::string& body, double seconds) override {
        WebKitWebView* view = web_view();
        if (!view) return nlohmann::json{{"err", "no main window"}};
        // The body runs as an async function body. A returned value becomes {ok: v}, with
        // undefined as null, and a rejection becomes {err: its message or the value itself};
        // "return 1;" yields {"ok":1}.
        const std::string wrapped = "return (async () => {" + body +
                                    "})().then(v => JSON.stringify({ok: v === undefined ? null : v}),"
                                    " e => JSON.stringify({err: (e && e.message) ? e.message : e}));";
        struct Outcome {
            bool done = false;
            std::string text;
        };
        // The callback owns its own heap copy of this shared_ptr and frees it through unique_ptr,
        // so a reply arriving after a timeout still writes into a live Outcome.
        auto outcome = std::make_shared<Outcome>();
        webkit_web_view_call_async_javascript_function(
            view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
                GError* raw = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw);
                shell::GErrorPtr error(raw);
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
        // With no callback and exceptions off, text that is not JSON gives a discarded value
        // instead of throwing.
        return nlohmann::json::parse(outcome->text, nullptr, false);
    }

    std::uint32_t main_window_xid() override {
        shell::gtk::WebWindow* window = web_window();
        if (!window) return 0;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->window()));
        // 0 stands for no main window or no GdkWindow behind its widget.
        return gdk ? static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk)) : 0;
    }

    void exit(int code) override {
        // Recorded so the harness can tell whether the body already ended the app.
        exit_requested_ = true;
        app_.exit(code);
    }

    bool exit_requested() const { return exit_requested_; }

private:
    shell::gtk::WebWindow* web_window() {
        auto window = app_.find_window_by_label("main");
        // Maps the app window labelled "main" to the runtime's GTK window by id; null if either
        // lookup fails.
        return window ? runtime_.find_window(window->id()) : nullptr;
    }
    WebKitWebView* web_view() {
        shell::gtk::WebWindow* window = web_window();
        return window ? window->web_view() : nullptr;
    }

    shell::AppHandle app_;
    shell::gtk::GtkRuntime& runtime_;
    bool exit_requested_ = false;
};

}  // namespace

int run_screen_shell(const std::string& start_url, const std::function<void(Session&)>& body) {
    shell::AppContext context = dorvi::build_context(dorvi::embedded_assets());
    auto url = shell::parse_url(start_url);
    // Failures return -1 for a bad URL, -2 when no runtime is created and -3 when the app cannot
    // be built; otherwise run's own code.
    if (!url) return -1;
    // at(0) throws when the configuration lists no windows.
    context.configuration.app.windows.at(0).url = std::move(url).value();
    auto shared = std::make_shared<shell::AppContext>(std::move(context));

    auto created = shell::gtk::create_runtime(shared);
    if (!created) return -2;
    shell::gtk::GtkRuntime& runtime = *created.value();

    // Set on the loop thread only (the page-load hook and the body both run there).
    auto loaded = std::make_shared<bool>(false);
    shell::Builder builder;
    builder.add_plugin(screen::build_screen_plugin());
    builder.set_page_load_hook([loaded](shell::Webview&, const shell::PageLoadPayload& payload) {
        if (payload.stage == shell::PageLoadStage::Finished) *loaded = true;
    });
    builder.set_setup_hook([&runtime, &body, loaded](shell::AppHandle& app) -> shell::Result<void> {
        // The body waits on the loop, so it runs from a turn of its own, not inside setup.
        shell::gtk::post_to_main([&runtime, &body, loaded, app] {
            GtkSession session(app, runtime);
            // The result is ignored, so the body runs after 20 s even if the page never finished
            // loading.
            session.wait_until([&] { return *loaded; }, 20);
            body(session);
            // A failed assertion returns early; the loop must end all the same.
            if (!session.exit_requested()) session.exit(0);
        });
        return {};
    });
    auto app = shell::App::build(std::move(builder), shell::settings_from_context(shared), std::move(created).value());
    if (!app) return -3;
    return app.value()->run();
}

}  // namespace screen_e2e
