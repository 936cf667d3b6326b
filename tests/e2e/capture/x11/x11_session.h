#pragma once
// Helpers for tests on a live X session: child X clients that end with the test,
// xdotool, bounded waits that say what did not happen, a watchdog for steps that
// hang in a blocking X call, and reading back what the window manager did.
//
// Every wait here has a limit. On a loaded machine the window manager can take
// seconds to manage, place and restack a window, and an X request has no timeout of
// its own: without limits a slow session shows only as the test runner's timeout,
// with nothing said about what was being waited for.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace x11_session {

using Clock = std::chrono::steady_clock;

inline std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// Ends the process, with the name of the step, when a step outlives its limit. The
// child processes the tests started are killed first, so nothing outlives the test.
class Watchdog {
public:
    static Watchdog& instance() {
        static Watchdog watchdog;
        return watchdog;
    }

    std::uint64_t begin(std::string what, double seconds) {
        std::lock_guard lock(mutex_);
        const std::uint64_t id = ++next_id_;
        const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        steps_.push_back(Step{id, std::move(what), seconds, Clock::now() + limit});
        if (!thread_.joinable()) thread_ = std::thread([this] { watch(); });
        return id;
    }

    void end(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        std::erase_if(steps_, [id](const Step& step) { return step.id == id; });
    }

    void adopt(pid_t pid) {
        std::lock_guard lock(mutex_);
        children_.insert(pid);
    }
    void release(pid_t pid) {
        std::lock_guard lock(mutex_);
        children_.erase(pid);
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Step {
        std::uint64_t id;
        std::string what;
        double seconds;
        Clock::time_point deadline;
    };

    Watchdog() = default;

    void watch() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, std::chrono::milliseconds(100));
            const auto now = Clock::now();
            // The innermost overdue step names the hang most precisely.
            for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
                if (it->deadline > now) continue;
                const std::string message = "\nx11 session watchdog: " + it->what + " did not finish within " +
                                            seconds_text(it->seconds) + "; ending the test\n";
                (void)!::write(2, message.data(), message.size());
                for (pid_t pid : children_) ::kill(pid, SIGKILL);
                std::_Exit(3);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Step> steps_;
    std::set<pid_t> children_;
    std::uint64_t next_id_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

// A step under the watchdog for as long as the object lives.
class Deadline {
public:
    Deadline(std::string what, double seconds) : id_(Watchdog::instance().begin(std::move(what), seconds)) {}
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline() { Watchdog::instance().end(id_); }

private:
    std::uint64_t id_;
};

// A child process; ended and reaped when the object goes.
class Process {
public:
    // Starts `argv`. With `read_line`, waits up to `seconds` for the child's first line
    // of output and returns it; a child that ends or stays silent is an error.
    static Process start(const std::vector<std::string>& argv, std::string* read_line = nullptr,
                         double seconds = 30) {
        // Close-on-exec, so that no child holds another child's pipes (the dup2 below
        // gives the child's own ends without the flag).
        int in[2];
        int out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        if (read_line && ::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (read_line) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        if (read_line) ::close(out[1]);
        if (rc != 0) {
            ::close(in[1]);
            if (read_line) ::close(out[0]);
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
        Process process(pid, in[1]);
        if (read_line) {
            const bool got = read_first_line(out[0], *read_line, seconds);
            ::close(out[0]);
            if (!got)
                throw std::runtime_error(argv[0] + " (" + (argv.size() > 1 ? argv[1] : "") +
                                         ") printed no line within " + seconds_text(seconds) +
                                         (read_line->empty() ? "" : "; it printed \"" + *read_line + "\""));
        }
        return process;
    }

    Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, 0)), stdin_(std::exchange(other.stdin_, -1)) {}
    Process& operator=(Process&&) = delete;
    ~Process() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // A child that ignores the request gets a few seconds, then no choice.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Watchdog::instance().release(pid_);
    }

    pid_t pid() const noexcept { return pid_; }

private:
    Process(pid_t pid, int stdin_fd) : pid_(pid), stdin_(stdin_fd) { Watchdog::instance().adopt(pid); }

    static bool read_first_line(int fd, std::string& line, double seconds) {
        line.clear();
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds));
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd waiting{fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char c = 0;
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // the child ended without a whole line
            if (c == '\n') return true;
            line.push_back(c);
        }
    }

    pid_t pid_;
    int stdin_;
};

// Polls `done` every 50 ms for up to `seconds`; returns its last answer. A `done` that
// hangs in an X request ends the process through the watchdog.
inline bool wait_until(const std::function<bool()>& done, double seconds = 10) {
    const Deadline guard("a wait of " + seconds_text(seconds) + " (hung inside its check)", seconds + 20);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Waits for `done` as wait_until does; throws "<what> did not happen within N s" when
// it does not, with `detail()` (the last state seen) after it.
inline void await(const std::string& what, const std::function<bool()>& done, double seconds = 30,
                  const std::function<std::string()>& detail = nullptr) {
    const Deadline guard("waiting for " + what, seconds + 20);
    if (wait_until(done, seconds)) return;
    std::string message = what + " did not happen within " + seconds_text(seconds);
    if (detail) message += " (" + detail() + ")";
    throw std::runtime_error(message);
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

// One xdotool command, bounded: it waits for nothing, but it talks to the X server.
inline void xdotool(const std::string& arguments) {
    const int rc = run("timeout 20 xdotool " + arguments + " >/dev/null 2>&1");
    if (rc != 0) throw std::runtime_error("xdotool " + arguments + " failed (status " + std::to_string(rc) + ")");
}

struct Disconnect {
    void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

inline Connection connect() {
    Connection c(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(c.get())) throw std::runtime_error("cannot connect to the X display (DISPLAY)");
    return c;
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

inline xcb_window_t root_of(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

inline xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
        &std::free);
    return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit values of a window's property; empty when it has none.
inline std::vector<std::uint32_t> property_words(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom) {
    Reply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr),
        &std::free);
    if (!property || property->format != 32) return {};
    const auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    return std::vector<std::uint32_t>(words, words + xcb_get_property_value_length(property.get()) / 4);
}

struct Rect {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};

// The window's child of the root: the window manager's frame, or the window itself.
inline xcb_window_t top_level_of(xcb_connection_t* c, xcb_window_t window) {
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &std::free);
        if (!tree) throw std::runtime_error("QueryTree failed for window " + std::to_string(window));
        if (tree->parent == tree->root) return window;
        window = tree->parent;
    }
}

// The geometry of the window's child of the root (the window manager's frame).
inline Rect top_level_rect(xcb_connection_t* c, xcb_window_t window) {
    const xcb_window_t top = top_level_of(c, window);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr), &std::free);
    if (!geometry) throw std::runtime_error("GetGeometry failed");
    return Rect{geometry->x, geometry->y, geometry->width + 2u * geometry->border_width,
                geometry->height + 2u * geometry->border_width};
}

// The client window's place within its frame, and its size.
inline Rect client_rect_in_frame(xcb_connection_t* c, xcb_window_t window) {
    const xcb_window_t top = top_level_of(c, window);
    Reply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, top, 0, 0), nullptr), &std::free);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr),
                                             &std::free);
    if (!at || !geometry) throw std::runtime_error("cannot place the client window");
    // Coordinates count from inside the frame's border; the picture starts outside it.
    Reply<xcb_get_geometry_reply_t> top_geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr),
                                                 &std::free);
    const int border = top_geometry ? top_geometry->border_width : 0;
    return Rect{at->dst_x + border, at->dst_y + border, geometry->width, geometry->height};
}

inline bool has_window_manager(xcb_connection_t* c) {
    return property_words(c, root_of(c), intern(c, "_NET_SUPPORTING_WM_CHECK")).size() == 1;
}

// Whether the session was started with a window manager (tests/e2e/with-session).
inline bool expects_window_manager() {
    const char* wm = std::getenv("DORVI_SESSION_WM");
    return !wm || std::string(wm) != "none";
}

// The session's window manager may still be starting when the test does: wait for it
// when one is expected. Returns whether one runs.
inline bool await_window_manager(xcb_connection_t* c, double seconds = 30) {
    if (!expects_window_manager()) return has_window_manager(c);
    await("the window manager to start (_NET_SUPPORTING_WM_CHECK on the root)",
          [&] { return has_window_manager(c); }, seconds);
    return true;
}

// Managed: the window manager has framed the window and given it a WM_STATE.
inline bool is_managed(xcb_connection_t* c, xcb_window_t window) {
    return top_level_of(c, window) != window && !property_words(c, window, intern(c, "WM_STATE")).empty();
}

inline void await_managed(xcb_connection_t* c, xcb_window_t window, const std::string& name, double seconds = 30) {
    await("the window manager to manage " + name, [&] { return is_managed(c, window); }, seconds);
}

// `windows` in the server's real stacking order of their top-level windows, topmost
// first. Read from the window tree, not from any window manager's property.
inline std::vector<xcb_window_t> stacking_top_first(xcb_connection_t* c, const std::vector<xcb_window_t>& windows) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root_of(c)), nullptr), &std::free);
    if (!tree) throw std::runtime_error("QueryTree failed for the root");
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const std::vector<xcb_window_t> bottom_to_top(children, children + xcb_query_tree_children_length(tree.get()));
    std::vector<std::pair<std::ptrdiff_t, xcb_window_t>> placed;
    for (const xcb_window_t window : windows) {
        const auto at = std::find(bottom_to_top.begin(), bottom_to_top.end(), top_level_of(c, window));
        placed.emplace_back(at - bottom_to_top.begin(), window);
    }
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<xcb_window_t> out;
    for (const auto& [index, window] : placed) out.push_back(window);
    return out;
}

inline std::string ids_text(const std::vector<xcb_window_t>& ids) {
    std::string text;
    for (const xcb_window_t id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
}

// Raises `bottom_to_top` one after another and waits until the server stacks them so,
// the last one on top. A window manager may restack after it maps or focuses a window,
// and may drop a raise that comes before it has managed the window: each raise is
// repeated until it shows.
inline void raise_in_order(xcb_connection_t* c, const std::vector<xcb_window_t>& bottom_to_top, double seconds = 30) {
    const std::vector<xcb_window_t> wanted(bottom_to_top.rbegin(), bottom_to_top.rend());
    for (std::size_t i = 0; i < bottom_to_top.size(); ++i) {
        const std::vector<xcb_window_t> so_far(bottom_to_top.begin(), bottom_to_top.begin() + i + 1);
        const std::vector<xcb_window_t> so_far_top_first(so_far.rbegin(), so_far.rend());
        auto next_raise = Clock::now();
        await(
            "window " + std::to_string(bottom_to_top[i]) + " to be raised above " + std::to_string(i) + " others",
            [&] {
                if (Clock::now() >= next_raise) {
                    xdotool("windowraise " + std::to_string(bottom_to_top[i]));
                    next_raise = Clock::now() + std::chrono::seconds(1);
                }
                return stacking_top_first(c, so_far) == so_far_top_first;
            },
            seconds, [&] { return "stacked top first: " + ids_text(stacking_top_first(c, so_far)); });
    }
    if (stacking_top_first(c, bottom_to_top) != wanted)
        throw std::runtime_error("the windows were restacked while being raised: " +
                                 ids_text(stacking_top_first(c, bottom_to_top)));
}

// A window of the test process itself, titled and classed like any other.
class OwnWindow {
public:
    OwnWindow(const std::string& title, std::uint16_t width, std::uint16_t height) : conn_(connect()) {
        xcb_connection_t* c = conn_.get();
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        id_ = xcb_generate_id(c);
        const std::uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, screen->root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        const char wm_class[] = "own\0OwnWindow";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class,
                            wm_class);
        xcb_map_window(c, id_);
        xcb_flush(c);
    }

    xcb_window_t id() const noexcept { return id_; }

private:
    Connection conn_;
    xcb_window_t id_ = 0;
};

// A window of capture_solid_window (tests/e2e/capture/solid_window.cpp) and its process.
struct Solid {
    Process process;
    std::uint32_t id;
};

// Starts `program` with `arguments` and takes the window id it prints once its window
// is mapped (by the window manager, when there is one).
inline Solid start_solid(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string line;
    Process process = Process::start(argv, &line);
    char* end = nullptr;
    const unsigned long id = std::strtoul(line.c_str(), &end, 10);
    if (line.empty() || *end != '\0' || id == 0 || id > 0xFFFFFFFFul)
        throw std::runtime_error(program + " printed \"" + line + "\" instead of a window id");
    return Solid{std::move(process), static_cast<std::uint32_t>(id)};
}

// xterm and xclock as windows of other applications. Fixed fonts and the C locale keep
// them from font-set warnings that would bury a test's own messages.
inline Process start_xterm(const std::string& title) {
    return Process::start({"xterm", "-fn", "fixed", "-title", title, "-geometry", "60x10"});
}
// xterm in a UTF-8 locale writes a title beyond ISO 8859-1 as COMPOUND_TEXT.
inline Process start_xterm_utf8(const std::string& title) {
    return Process::start({"env", "LC_ALL=C.UTF-8", "xterm", "-fn", "fixed", "-title", title, "-geometry", "60x10"});
}
inline Process start_xclock(const std::string& title) {
    return Process::start({"env", "LC_ALL=C", "xclock", "-title", title, "-geometry", "180x170"});
}

}  // namespace x11_session
