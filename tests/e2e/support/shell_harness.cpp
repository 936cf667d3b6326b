#include "shell_harness.h"

#include <execinfo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/context.h"
#include "shell/core/invoke.h"
#include "shell/core/plugin.h"
#include "shell/core/run_app.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/runtime_factory.h"
#include "shell/plugins/notification/web_permission.h"
#include "shell/gtk/web_window.h"
#include "shell/url/url.h"

namespace shell_test {
namespace {

using Clock = std::chrono::steady_clock;

// A test that crashes says where, on standard error, before its buffered output is lost.
void report_crash(int signal) {
    // At most 64 frames are captured; deeper stacks are cut.
    void* frames[64];
    const int count = backtrace(frames, 64);
    static const char kHeading[] = "\nthe test process crashed; its stack:\n";
    // Written straight to the descriptor, not through stdio buffers; sizeof minus one leaves out
    // the terminating NUL.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kHeading, sizeof kHeading - 1);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // Restoring the default action and raising again ends the process by the same signal, so its
    // exit status still shows the crash.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Runs during static initialization, so the handlers are in place before any test body.
[[maybe_unused]] const bool crash_reports = [] {
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, report_crash);
    return true;
}();

// A stand-in plugin under a name the real grant table admits, so that pages of the
// development origin can open channels: screen_capture_start streams `count` messages of
// `size` bytes each to `onFrame` from a thread of its own, `fps` a second when given,
// then lets the channel go.
shell::Plugin streaming_plugin(Recorder& recorder) {
    auto builder = shell::new_plugin_builder("dorvi-screen");
    builder.invoke_handler([&recorder](shell::Invocation invocation) {
        // Returning false leaves any other command to other handlers.
        if (invocation.message.command != "screen_capture_start") return false;
        const auto arg = [&](std::string_view key) {
            return shell::CommandArg{invocation.message.command, key, invocation.message, &invocation.grants};
        };
        // "windowId" is read as the message count and "maxWidth" as the message size.
        auto count = shell::read_u32_arg(arg("windowId"));
        auto size = shell::read_optional_u32_arg(arg("maxWidth"));
        auto channel = shell::read_channel_arg(arg("onFrame"));
        auto fps = shell::read_optional_u32_arg(arg("fps"));
        // Each read fails on a malformed argument; size and fps hold an optional inside, taken as
        // 0 when empty.
        if (!count || !size || !channel || !fps) {
            invocation.resolver.reject_text("bad stand-in arguments");
            return true;
        }
        const std::string filler(size.value().value_or(0), 'x');
        std::lock_guard lock(recorder.mutex);
        // For fps 25 the pause is 1000 / 25 = 40 ms; fps absent or 0 means no pause, and integer
        // division makes any fps above 1000 also 0.
        const auto pause = std::chrono::milliseconds(fps.value().value_or(0) ? 1000 / *fps.value() : 0);
        // The thread is kept in recorder.senders so run_shell can join it after the loop ends; it
        // owns the channel by move.
        recorder.senders.emplace_back([&recorder, n = count.value(), filler, pause,
                                       channel = std::move(channel).value()] {
            for (std::uint32_t i = 0; i < n; ++i) {
                // A refused send ends the thread, counted in refused; the rest of the count is not
                // sent.
                if (!channel.send_json(nlohmann::json{{"i", i}, {"data", filler}})) {
                    recorder.refused.fetch_add(1);
                    return;
                }
                recorder.sent.fetch_add(1);
                std::this_thread::sleep_for(pause);
                // Freed memory goes back first, so the size counts what is still held.
                malloc_trim(0);
                // One resident-size sample per sent message, taken after the pause.
                const long rss = resident_kib();
                std::lock_guard inner(recorder.mutex);
                recorder.rss_kib.push_back(rss);
            }
        });
        // The call resolves with null at once; messages keep coming from the thread.
        invocation.resolver.resolve_null();
        return true;
    });
    return std::move(shell::try_build_plugin(std::move(builder))).value();
}

// Does nothing but keeps its source alive, so a blocking loop iteration wakes at least every 10
// ms.
gboolean wake(gpointer) { return G_SOURCE_CONTINUE; }

}  // namespace

namespace {

// 0 when the file cannot be opened or has no VmRSS line, as for a process that is gone.
long resident_kib_of(const std::string& status_path) {
    std::ifstream status(status_path);
    std::string line;
    while (std::getline(status, line)) {
        // strtol skips the spaces after the 6-byte prefix and stops at " kB": "VmRSS:   51200 kB"
        // gives 51200.
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

}  // namespace

long resident_kib() { return resident_kib_of("/proc/self/status"); }
long resident_kib(pid_t pid) { return resident_kib_of("/proc/" + std::to_string(pid) + "/status"); }

long private_dirty_kib() {
    // Freed heap pages go back first so they do not count as dirty.
    malloc_trim(0);
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Private_Dirty:", 0) == 0) return std::strtol(line.c_str() + 14, nullptr, 10);
    }
    return 0;
}

// The prefix is the 15 bytes the kernel keeps of the web process's name.
std::vector<pid_t> web_processes() { return engine_processes("WebKitWebProces"); }

std::vector<pid_t> engine_processes(const std::string& name_start) {
    // (name, state, parent) of a process; the name is cut to 15 bytes by the kernel.
    const auto stat_of = [](pid_t pid, std::string& name, char& state, pid_t& parent) {
        const std::string line = read_file("/proc/" + std::to_string(pid) + "/stat");
        // The name sits in parentheses and may itself hold a ')', so the last one ends it; state
        // and parent pid follow.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) return false;
        name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        return static_cast<bool>(rest >> state >> parent);
    };
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string dir = entry.path().filename();
        // Only numeric entries of /proc are processes.
        if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string name;
        char state = 0;
        pid_t parent = 0;
        const pid_t pid = std::stoi(dir);
        if (!stat_of(pid, name, state, parent) || !name.starts_with(name_start) || state == 'Z') continue;
        // Ours when this process is among its ancestors (a sandbox may sit in between).
        for (int depth = 0; depth < 8 && parent > 1; ++depth) {
            if (parent == ::getpid()) {
                found.push_back(pid);
                break;
            }
            std::string n;
            char st = 0;
            if (!stat_of(parent, n, st, parent)) break;
        }
    }
    return found;
}

// Returns std::system's value as it is, not decoded into an exit code.
int sh(const std::string& command) { return std::system(command.c_str()); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    // A temporary stream truncates the file; when it cannot be opened nothing is written and
    // nothing is reported.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

shell::gtk::WebWindow* Session::window() {
    // The main window is the one labelled "main"; null when the app has none.
    auto w = app_.find_window_by_label("main");
    return w ? runtime_.find_window(w->id()) : nullptr;
}

WebKitWebView* Session::view() {
    auto w = window();
    return w ? w->web_view() : nullptr;
}

std::uint32_t Session::main_window_xid() {
    auto w = window();
    if (!w) return 0;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window()));
    // 0 when the widget has no GDK window yet.
    return gdk ? static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk)) : 0;
}

bool Session::wait_until(const std::function<bool()>& condition, double seconds) {
    // Without this timer a blocking iteration with no events could sleep past the deadline, and
    // the condition would not be checked again.
    const guint timer = g_timeout_add(10, wake, nullptr);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    bool ok = true;
    while (!condition()) {
        // Checked only between iterations, so a time-out may come one iteration late.
        if (Clock::now() > deadline) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(timer);
    return ok;
}

void Session::pump(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // The time-out is one second beyond the pump, so the deadline, not the time-out, ends the
    // wait.
    wait_until([&] { return Clock::now() > deadline; }, seconds + 1);
}

bool Session::load(const std::string& url) {
    // Finished loads are counted first, so only a new Finished record, for any URL, ends the wait
    // (20 s by default).
    std::size_t finished_before = 0;
    {
        std::lock_guard lock(recorder_.mutex);
        for (const auto& [stage, u] : recorder_.loads) finished_before += stage == shell::PageLoadStage::Finished;
    }
    // As the program loads a page: the window lets its own loads go anywhere.
    if (auto* w = window()) w->load_url(url);
    return wait_until([&] {
        std::lock_guard lock(recorder_.mutex);
        std::size_t finished = 0;
        for (const auto& [stage, u] : recorder_.loads) finished += stage == shell::PageLoadStage::Finished;
        return finished > finished_before;
    });
}

nlohmann::json Session::js(const std::string& body, std::optional<double> seconds, const char* world) {
    WebKitWebView* main_view = view();
    if (!main_view) return nlohmann::json{{"err", "no main window"}};
    // The body runs inside an async arrow function; its value or rejection becomes a JSON string:
    // "return 1 + 1;" yields {"ok":2}, undefined becomes null, a thrown Error gives its message.
    const std::string wrapped =
        "return (async () => {" + body +
        "})().then(v => JSON.stringify({ok: v === undefined ? null : v}),"
        " e => JSON.stringify({err: (e && e.message) ? e.message : e}));";
    struct Outcome {
        bool done = false;
        std::string text;
    };
    auto outcome = std::make_shared<Outcome>();
    // The callback owns this heap pointer and deletes it; the shared Outcome therefore outlives a
    // time-out, and a late callback writes into it, not into a finished frame.
    auto* holder = new std::shared_ptr<Outcome>(outcome);
    webkit_web_view_call_async_javascript_function(
        main_view, wrapped.c_str(), -1, nullptr, world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
            GError* raw = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw);
            base::GErrorPtr error(raw);
            if (value) {
                base::GCharPtr text(jsc_value_to_string(value));
                (*out)->text = text.get();
                g_object_unref(value);
            } else {
                (*out)->text = nlohmann::json{{"err", error ? error->message : "no result"}}.dump();
            }
            (*out)->done = true;
        },
        holder);
    // Waits js_seconds_ when no time is given.
    if (!wait_until([&] { return outcome->done; }, seconds.value_or(js_seconds_))) return nlohmann::json{{"err", "timed out"}};
    // Parsed without exceptions: text that is not JSON yields a discarded value.
    return nlohmann::json::parse(outcome->text, nullptr, false);
}

void Session::exit(int code) {
    // The flag keeps run_shell from asking again with 0.
    exit_requested_ = true;
    app_.exit(code);
}

int run_shell(ShellOptions options, Recorder& recorder, const std::function<void(Session&)>& body) {
    // Returns -1 for a bad start URL, -2 when the runtime cannot be created, -3 when the app
    // cannot be built, else the loop's code.
    shell::AppContext context = dorvi::build_context(dorvi::embedded_assets());
    auto url = shell::parse_url(options.start_url);
    if (!url) return -1;
    context.configuration.app.windows.at(0).url = std::move(url).value();
    // Assets are replaced only when given; adjust runs after, so it sees the start URL and assets.
    if (options.assets) context.assets = std::move(options.assets);
    if (options.adjust) options.adjust(context);
    auto shared = std::make_shared<shell::AppContext>(std::move(context));

    auto created = shell::gtk::create_runtime(shared, shell::notification::web_notifications_allowed);
    if (!created) return -2;
    shell::gtk::GtkRuntime& runtime = *created.value();

    shell::Builder builder;
    if (options.compose) options.compose(builder);
    else builder.add_plugin(streaming_plugin(recorder));
    builder.set_page_load_hook([&recorder](shell::Webview&, const shell::PageLoadPayload& payload) {
        std::lock_guard lock(recorder.mutex);
        recorder.loads.emplace_back(payload.stage, payload.url);
    });
    // A recorder may have heard earlier shells: the body waits for this one's first page.
    std::size_t earlier_loads = 0;
    {
        std::lock_guard lock(recorder.mutex);
        // Taken before the app runs, so the body ignores loads recorded by earlier shells on the
        // same Recorder.
        earlier_loads = recorder.loads.size();
    }
    builder.set_setup_hook([&](shell::AppHandle& app) -> base::Result<void> {
        // The body waits on the loop; it runs from a turn of its own, not inside setup.
        shell::gtk::post_to_main([&runtime, &recorder, &body, app, earlier_loads, js_seconds = options.js_seconds] {
            Session session(app, runtime, recorder, js_seconds);
            // Waits up to 60 s; the body runs even when the page never finished, after the message
            // below.
            const bool loaded = session.wait_until(
                [&] {
                    std::lock_guard lock(recorder.mutex);
                    for (std::size_t i = earlier_loads; i < recorder.loads.size(); ++i)
                        if (recorder.loads[i].first == shell::PageLoadStage::Finished) return true;
                    return false;
                },
                60);
            if (!loaded) std::fprintf(stderr, "the shell's first page had not finished loading after 60 s\n");
            body(session);
            // A failed assertion returns early; the loop must end all the same.
            if (!session.exit_requested()) session.exit(0);
        });
        return {};
    });
    auto app = shell::App::build(std::move(builder), shell::settings_from_context(shared),
                                 std::move(created).value());
    if (!app) return -3;
    // Blocks until the loop ends.
    const int code = app.value()->run();
    std::lock_guard lock(recorder.mutex);
    // Sender threads are joined after the loop has ended, so the recorder they use stays alive
    // until they finish.
    for (auto& sender : recorder.senders) {
        if (sender.joinable()) sender.join();
    }
    return code;
}

int run_page_shell(PageShellOptions options, const std::function<void(Session&)>& body) {
    Recorder recorder;
    ShellOptions shell_options;
    shell_options.compose = [&options](shell::Builder& builder) {
        for (auto& plugin : options.plugins) builder.add_plugin(std::move(plugin));
    };
    shell_options.adjust = [&options](shell::AppContext& context) {
        // Replaces the start URL that run_shell set; the caller's adjust then runs on top.
        context.configuration.app.windows.at(0).url = shell::AppPath{"index.html"};
        if (options.adjust) options.adjust(context);
    };
    // Scripts in these runs wait 30 s by default instead of 20.
    shell_options.js_seconds = 30;
    return run_shell(std::move(shell_options), recorder, body);
}

}  // namespace shell_test
