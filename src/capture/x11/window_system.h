#pragma once
// The window capture facility: the user's capturable top-level windows, questions
// about one of them, and its current picture. `WindowSystem` is the facility's
// face; `x11_window_system()` is the real one, tests bring their own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/image.h"
#include "base/result.h"

namespace capture {

// A failure of the facility; `text` is its one-line display text.
struct Error {
    std::string text;
};

inline const std::string& capture_error_text(const Error& error) { return error.text; }

// A window's picture: 8-bit R, G, B, A, rows from the top, nothing between rows.
using Picture = base::Image;

template <typename T>
using Result = base::Result<T, Error>;

class WindowSystem;

// One listed top-level window. Owned by whoever listed it; destroying it is the
// window's release, so every listed window is released exactly once.
class Window {
public:
    Window(WindowSystem& system, std::uint64_t handle) noexcept : system_(&system), handle_(handle) {}
    Window(Window&& other) noexcept : system_(other.system_), handle_(other.handle_) { other.system_ = nullptr; }
    Window& operator=(Window&& other) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() { release(); }

    // The native handle (on X11 the client window's XID).
    std::uint64_t handle() const noexcept { return handle_; }
    // The low 32 bits of the handle: the id under which callers name the window.
    std::uint32_t id() const noexcept { return static_cast<std::uint32_t>(handle_); }

private:
    void release() noexcept;

    WindowSystem* system_;
    std::uint64_t handle_;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The capturable top-level windows, topmost first. Fails only when the
    // system's list of windows cannot be read at all.
    virtual Result<std::vector<Window>> list_all_windows() = 0;

    // The id of the process that owns the window; 0 when unknown.
    virtual std::uint32_t window_process_id(const Window& window) = 0;
    virtual bool window_is_minimized(const Window& window) = 0;
    // The window's title as UTF-8, untrimmed; fails when it cannot be decoded.
    virtual Result<std::string> window_title(const Window& window) = 0;
    // The outer frame size in pixels, decorations included.
    virtual Result<std::uint32_t> window_width(const Window& window) = 0;
    virtual Result<std::uint32_t> window_height(const Window& window) = 0;
    // The owning application's name; empty (not a failure) when its process cannot be read.
    virtual Result<std::string> window_app_name(const Window& window) = 0;
    // The window's current picture at its outer frame size. Captures are serialised
    // process-wide, so callers on several threads take turns.
    virtual Result<Picture> capture_window_image(const Window& window) = 0;

protected:
    friend class Window;
    // Releases what the facility keeps for a window object; called once per object.
    virtual void drop_capture_window(std::uint64_t handle) noexcept = 0;
};

// Makes a thread ready to use the facility. X11 needs nothing per thread; the step
// is kept so that every thread that lists or captures says where it starts.
inline void init_thread() noexcept {}

// Lists the windows once and keeps the first whose id (low 32 bits of the handle)
// equals `id`; every other listed window is released. Empty when none has the id;
// an error when the list cannot be read.
Result<std::optional<Window>> find_window(WindowSystem& system, std::uint32_t id);

// The process-wide X11 facility (the display named by DISPLAY).
WindowSystem& x11_window_system();

}  // namespace capture
