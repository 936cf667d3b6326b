/*
 * Starts and owns X client processes for tests, runs xdotool, polls with a deadline, and asks the
 * X server through XCB where the window manager put a window. Process::start spawns a child whose
 * stdin is a pipe held by the Process, can read the child's first output line, and the destructor
 * closes that pipe, sends SIGTERM and reaps the child. The geometry helpers climb the window tree
 * to the root's child, taken as the frame. OwnWindow keeps its own connection, so its window lasts
 * as long as the object.
 */
#pragma once
// Helpers for tests on a live X session: child X clients that end with the test,
// xdotool, waiting with a deadline, and reading back what the window manager did.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Passed to posix_spawnp so the child inherits the test's environment, and with it the display it
// connects to.
extern char** environ;

namespace x11_session {

// A child process; killed and reaped when the object goes.
class Process {
public:
    // Starts `argv`; with `read_line`, waits for and returns the child's first line of output.
    static Process start(const std::vector<std::string>& argv, std::string* read_line = nullptr) {
        // in feeds the child's stdin; out carries its stdout only when read_line is given, yet
        // both pipes are made either way.
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child reads in[0] as stdin while the parent keeps in[1], so the child sees no end of
        // input until the Process closes it.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (read_line) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // File actions run in order, so the dup2s above happen first; the child is left with the
        // copies at 0 and 1 and none of the original pipe ends.
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<char*> args;
        // posix_spawnp takes a null-terminated array of non-const pointers; argv outlives the
        // call, so the pointers stay valid.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        // The p variant searches PATH when argv[0] holds no slash.
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // On failure rc holds the error number and no child exists to reap.
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
        // From here the Process owns the pid and the write end of the child's stdin.
        Process process(pid, in[1]);
        if (read_line) {
            read_line->clear();
            // Reads one byte at a time until a newline, end of file or a read error; this blocks
            // until the child writes its line or exits, and the newline is not stored.
            char c = 0;
            while (::read(out[0], &c, 1) == 1 && c != '\n') read_line->push_back(c);
        }
        ::close(out[0]);
        // Returned by move or elided; either way only one Process owns the child.
        return process;
    }

    // Leaves the source with pid 0 and stdin -1, the values the destructor skips, so only one
    // object kills and reaps the child.
    Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, 0)), stdin_(std::exchange(other.stdin_, -1)) {}
    // With assignment deleted, a Process can be moved into place but never overwritten.
    Process& operator=(Process&&) = delete;
    // Closing stdin first lets a child that reads its input see end of file; then SIGTERM, and
    // waitpid blocks until the child has exited so no zombie is left.
    ~Process() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const noexcept { return pid_; }

private:
    Process(pid_t pid, int stdin_fd) : pid_(pid), stdin_(stdin_fd) {}
    pid_t pid_;
    int stdin_;
};

// Polls `done` every 50 ms for up to `seconds`; returns its last answer.
inline bool wait_until(const std::function<bool()>& done, double seconds = 10) {
    // done is tested before the deadline, so a condition that already holds returns true at once,
    // and false comes only once the deadline has passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Returns std::system's raw status, so any nonzero value means the command failed, could not run
// or was killed.
inline int run(const std::string& command) { return std::system(command.c_str()); }

inline void xdotool(const std::string& arguments) {
    // Output is discarded; only the exit status decides, and a failure throws with the arguments
    // in the message.
    if (run("xdotool " + arguments + " >/dev/null 2>&1") != 0) throw std::runtime_error("xdotool " + arguments);
}

struct Disconnect {
    void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// With a null display name xcb reads DISPLAY from the environment; the screen number is not asked
// for.
inline Connection connect() { return Connection(xcb_connect(nullptr, nullptr)); }

// width and height include the border on both sides when top_level_rect fills them.
struct Rect {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};

// The window's child of the root (the window manager's frame) and its geometry.
inline Rect top_level_rect(xcb_connection_t* c, xcb_window_t window) {
    // One QueryTree round trip per level until the parent is the root; a window already at the top
    // stops on the first pass.
    for (;;) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &std::free);
        if (!tree) throw std::runtime_error("QueryTree failed");
        if (tree->parent == tree->root) break;
        window = tree->parent;
    }
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    if (!geometry) throw std::runtime_error("GetGeometry failed");
    // x and y are relative to the root; e.g. a 642 by 382 window with a 1-pixel border gives 644
    // by 384.
    return Rect{geometry->x, geometry->y, geometry->width + 2u * geometry->border_width,
                geometry->height + 2u * geometry->border_width};
}

// The client window's place within its frame, and its size.
inline Rect client_rect_in_frame(xcb_connection_t* c, xcb_window_t window) {
    // The same climb as in top_level_rect, keeping window unchanged for the translation below.
    xcb_window_t top = window;
    for (;;) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr), &std::free);
        if (!tree) throw std::runtime_error("QueryTree failed");
        if (tree->parent == tree->root) break;
        top = tree->parent;
    }
    // Gives the client's origin in the frame's coordinates, that is, its offset from the frame's
    // inner top-left corner.
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, top, 0, 0), nullptr), &std::free);
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    if (!at || !geometry) throw std::runtime_error("cannot place the client window");
    // Coordinates count from inside the frame's border; the picture starts outside it.
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> top_geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr), &std::free);
    // If the frame's geometry cannot be read, the border counts as 0.
    const int border = top_geometry ? top_geometry->border_width : 0;
    // E.g. a client at 4,24 inside a frame with a 1-pixel border lies at 5,25 from the frame's
    // outer edge.
    return Rect{at->dst_x + border, at->dst_y + border, geometry->width, geometry->height};
}

inline bool has_window_manager(xcb_connection_t* c) {
    // The first screen's root, whichever screen DISPLAY names.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) return false;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    // True only when the root carries exactly one 32-bit window id, 4 bytes of value; the window
    // it names is not checked.
    return property && xcb_get_property_value_length(property.get()) == 4;
}

}  // namespace x11_session

namespace x11_session {

// A window of the test process itself, titled and classed like any other.
class OwnWindow {
public:
    // The window belongs to this connection, so the server destroys it when the connection closes
    // with the object.
    OwnWindow(const std::string& title, std::uint16_t width, std::uint16_t height) : conn_(connect()) {
        xcb_connection_t* c = conn_.get();
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        id_ = xcb_generate_id(c);
        const std::uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, screen->root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        // The title's bytes go in as STRING, without a terminating NUL.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        // WM_CLASS holds instance and class as two NUL-terminated strings; sizeof counts the final
        // NUL, so both terminators are sent.
        const char wm_class[] = "own\0OwnWindow";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class,
                            wm_class);
        xcb_map_window(c, id_);
        // Sends the queued requests now, so the window is mapped before the constructor returns.
        xcb_flush(c);
    }

    xcb_window_t id() const noexcept { return id_; }

private:
    Connection conn_;
    xcb_window_t id_ = 0;
};

}  // namespace x11_session
