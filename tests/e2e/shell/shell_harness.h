#pragma once
// The shell's own test application: the real shell on the real runtime (GTK, WebKitGTK)
// with the real grant table, a stand-in plugin for streaming tests, and helpers that wait
// on the loop and run JavaScript in the page.

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/config/app_context.h"
#include "shell/core/app.h"
#include "shell/gtk/gtk_runtime.h"

namespace shell_test {

inline constexpr int kDevPort = 3000;

// What the stand-in streaming plugin and the page-load hook record.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<shell::PageLoadStage, std::string>> loads;
    std::vector<long> rss_kib;  // the process's resident size after each streamed message
    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
};

class Session {
public:
    Session(shell::AppHandle app, shell::gtk::GtkRuntime& runtime, Recorder& recorder)
        : app_(std::move(app)), runtime_(runtime), recorder_(recorder) {}

    shell::AppHandle& app() { return app_; }
    Recorder& recorder() { return recorder_; }
    shell::gtk::GtkRuntime& runtime() { return runtime_; }
    shell::gtk::WebWindow* window();
    WebKitWebView* view();

    // Runs the loop until the condition holds; false on time-out.
    bool wait_until(const std::function<bool()>& condition, double seconds = 20);
    // Lets the loop run for a while.
    void pump(double seconds);
    // Loads the address in the main view and waits for the load to finish.
    bool load(const std::string& url);
    // Runs an async function body in the page; {"ok": value} or {"err": reason}.
    nlohmann::json js(const std::string& body, double seconds = 20);
    // Asks the loop to end with the code; the harness asks with 0 if the body did not.
    void exit(int code);
    bool exit_requested() const { return exit_requested_; }

private:
    shell::AppHandle app_;
    shell::gtk::GtkRuntime& runtime_;
    Recorder& recorder_;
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
};

// Starts the shell, runs `body` once the window exists and returns the code the loop
// ended with. The body ends the loop itself (app().exit(code)).
int run_shell(ShellOptions options, Recorder& recorder, const std::function<void(Session&)>& body);

// The resident size of this process in KiB.
long resident_kib();

// Runs a command, returns its exit status.
int sh(const std::string& command);

}  // namespace shell_test
