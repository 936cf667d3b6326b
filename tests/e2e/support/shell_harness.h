#pragma once
// The end-to-end tests' application: the real shell on the real runtime (GTK, WebKitGTK)
// with the real grant table, the plugins a test composes (by default a stand-in plugin for
// streaming tests), and helpers that wait on the loop and run JavaScript in the page.

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context/app_context.h"
#include "shell/core/app.h"
#include "shell/core/plugin.h"
#include "shell/gtk/gtk_runtime.h"

namespace shell_test {

inline constexpr int kDevPort = 3000;
inline constexpr const char* kDevOrigin = "http://localhost:3000";

// What the stand-in streaming plugin and the page-load hook record.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<shell::PageLoadStage, std::string>> loads;
    std::vector<long> rss_kib;  // the process's resident size after each streamed message
    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};  // sends the shell refused: the page can no longer be reached
};

class Session {
public:
    Session(shell::AppHandle app, shell::gtk::GtkRuntime& runtime, Recorder& recorder, double js_seconds = 20)
        : app_(std::move(app)), runtime_(runtime), recorder_(recorder), js_seconds_(js_seconds) {}

    shell::AppHandle& app() { return app_; }
    Recorder& recorder() { return recorder_; }
    shell::gtk::GtkRuntime& runtime() { return runtime_; }
    shell::gtk::WebWindow* window();
    WebKitWebView* view();
    // The X window id of the main window (its client window); 0 when there is none.
    std::uint32_t main_window_xid();

    // Runs the loop until the condition holds; false on time-out.
    bool wait_until(const std::function<bool()>& condition, double seconds = 20);
    // Lets the loop run for a while.
    void pump(double seconds);
    // Loads the address in the main view and waits for the load to finish.
    bool load(const std::string& url);
    // Runs an async function body in the page: {"ok": value} or {"err": reason}. Waits
    // `seconds`, or the run's default (ShellOptions::js_seconds). `world` names a script
    // world other than the page's.
    nlohmann::json js(const std::string& body, std::optional<double> seconds = std::nullopt,
                      const char* world = nullptr);
    // Asks the loop to end with the code; the harness asks with 0 if the body did not.
    void exit(int code);
    bool exit_requested() const { return exit_requested_; }

private:
    shell::AppHandle app_;
    shell::gtk::GtkRuntime& runtime_;
    Recorder& recorder_;
    double js_seconds_;
    bool exit_requested_ = false;
};

struct ShellOptions {
    std::string start_url = "http://localhost:3000/app.html";
    // Replaces the program's embedded content when set.
    std::unique_ptr<shell::AssetStore> assets;
    // When set, adds the plugins in place of the stand-in streaming plugin.
    std::function<void(shell::Builder&)> compose;
    // Changes the configuration before the shell starts.
    std::function<void(shell::AppContext&)> adjust;
    // How long Session::js waits by default.
    double js_seconds = 20;
};

// Starts the shell, runs `body` once the page has loaded and returns the code the loop
// ended with (negative when the shell could not be built). The body ends the loop itself
// (exit(code)); when it returns without doing so the loop ends with 0.
int run_shell(ShellOptions options, Recorder& recorder, const std::function<void(Session&)>& body);

// The shell on the program's own placeholder page (a granted origin, with the global page
// API) and only the given plugins.
struct PageShellOptions {
    std::vector<shell::Plugin> plugins;
    // Changes to this program's context before the shell starts (e.g. the updater entry).
    std::function<void(shell::AppContext&)> adjust;
};
int run_page_shell(PageShellOptions options, const std::function<void(Session&)>& body);

// {"ok": v} and {"err": text}, as Session::js answers.
inline nlohmann::json ok(nlohmann::json v) { return nlohmann::json{{"ok", std::move(v)}}; }
inline nlohmann::json refused(const std::string& text) { return nlohmann::json{{"err", text}}; }

// The resident size in KiB of this process, or of process `pid` (0 when it is gone).
long resident_kib();
long resident_kib(pid_t pid);
// The private dirty memory in KiB of this process (what it holds of its own, mapped files
// and shared pages aside), after handing freed memory back to the system.
long private_dirty_kib();

// The live web processes among this process's descendants.
std::vector<pid_t> web_processes();
// The live processes among this process's descendants whose names start so (the kernel
// keeps 15 bytes of a name: "WebKitNetworkPr").
std::vector<pid_t> engine_processes(const std::string& name_start);

// Runs a command, returns its exit status.
int sh(const std::string& command);

// A file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes the bytes as the whole file, in a folder that exists.
void write_file(const std::string& path, const std::string& bytes);

}  // namespace shell_test
