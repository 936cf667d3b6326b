#pragma once
// A child process whose stdout lines the test waits for, while the test's own GLib main
// context keeps turning (a test may serve D-Bus or show windows meanwhile).

#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ProbeProcess {
public:
    struct Options {
        std::string cwd;                                        // empty: the test's own
        std::vector<std::pair<std::string, std::string>> env;  // set on top of the test's
    };
    explicit ProbeProcess(const std::vector<std::string>& argv, const Options& options = {}) {
        std::vector<const gchar*> args;
        for (const auto& a : argv) args.push_back(a.c_str());
        args.push_back(nullptr);
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
        if (!options.cwd.empty()) g_subprocess_launcher_set_cwd(launcher, options.cwd.c_str());
        for (const auto& [k, v] : options.env) g_subprocess_launcher_setenv(launcher, k.c_str(), v.c_str(), TRUE);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
        g_object_unref(launcher);
        if (!process_) {
            start_error_ = error->message;
            g_error_free(error);
            return;
        }
        reader_ = std::thread([this] { read_lines(); });
    }
    ~ProbeProcess() {
        if (!process_) return;
        // Closing stdin asks the probe to end; a probe that does not is killed.
        g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
        for (int i = 0; i < 100 && !eof_seen(); ++i) g_usleep(20000);
        if (!eof_seen()) g_subprocess_force_exit(process_);
        g_subprocess_wait(process_, nullptr, nullptr);
        reader_.join();
        g_object_unref(process_);
    }

    const std::string& start_error() const { return start_error_; }
    std::string pid() const { return process_ ? g_subprocess_get_identifier(process_) : std::string(); }

    // The exit code once the process has ended by itself within the time, else empty.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!eof_seen()) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            g_usleep(5000);
        }
        g_subprocess_wait(process_, nullptr, nullptr);
        if (!g_subprocess_get_if_exited(process_)) return std::nullopt;
        return g_subprocess_get_exit_status(process_);
    }
    void kill_hard() {
        g_subprocess_force_exit(process_);
        g_subprocess_wait(process_, nullptr, nullptr);
    }

    // Takes the first line not yet taken that starts with `prefix`, waiting for it with
    // the loop turning. Other lines stay, so the order in which unrelated reports arrive
    // does not matter. Empty on time-out.
    std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                for (auto it = lines_.begin(); it != lines_.end(); ++it) {
                    if (it->rfind(prefix, 0) == 0) {
                        std::string line = std::move(*it);
                        lines_.erase(it);
                        return line;
                    }
                }
                if (eof_) return std::nullopt;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(5000);
        }
    }
    // Drops every line not yet taken.
    void forget() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Lets `duration` pass with the loop turning, then says whether a line with the
    // prefix came meanwhile.
    bool saw_within(const std::string& prefix, std::chrono::milliseconds duration) {
        return wait_for(prefix, duration).has_value();
    }
    std::string transcript() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& l : seen_) out += "  " + l + "\n";
        return out;
    }

private:
    bool eof_seen() {
        std::lock_guard lock(mutex_);
        return eof_;
    }
    void read_lines() {
        GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        for (;;) {
            gsize n = 0;
            gchar* line = g_data_input_stream_read_line_utf8(in, &n, nullptr, nullptr);
            std::lock_guard lock(mutex_);
            if (!line) {
                eof_ = true;
                break;
            }
            lines_.emplace_back(line);
            seen_.emplace_back(line);
            g_free(line);
        }
        g_object_unref(in);
    }

    GSubprocess* process_ = nullptr;
    std::string start_error_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::vector<std::string> seen_;
    bool eof_ = false;
};

// Runs a command to its end; true when it exited with 0.
inline bool run_command(const std::vector<std::string>& argv) {
    std::vector<gchar*> args;
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    gint status = 0;
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status, nullptr))
        return false;
    return g_spawn_check_wait_status(status, nullptr);
}
