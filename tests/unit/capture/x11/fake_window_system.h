#pragma once
// A scripted window capture facility that logs every question it is asked. Thread-safe once
// scripted: the screen tests' capture workers use it from threads of their own.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/x11/window_system.h"

namespace capture_testing {

struct FakeWindow {
    std::uint64_t handle = 0;
    std::uint32_t pid = 100;
    bool minimized = false;
    capture::Result<std::string> title = std::string("Window");
    capture::Result<std::uint32_t> width = 800u;
    capture::Result<std::uint32_t> height = 600u;
    capture::Result<capture::Picture> picture = capture::Picture(4, 2);
    capture::Result<std::string> app_name = std::string("App");
};

capture::Error fake_error(std::string text);
// A picture of one opaque colour.
capture::Picture solid_picture(std::uint32_t width, std::uint32_t height);

class FakeWindowSystem final : public capture::WindowSystem {
public:
    using CaptureResult = capture::Result<capture::Picture>;

    // Set before the first question. Listed topmost first; `list_error` fails the listing.
    std::vector<FakeWindow> windows;
    std::optional<std::string> list_error;
    // Results of successive captures, taken ahead of the window's own picture.
    std::deque<std::function<CaptureResult()>> captures;

    // Lists default windows with these handles, each showing a 64x36 solid picture.
    void list_handles(const std::vector<std::uint64_t>& handles);

    capture::Result<std::vector<capture::Window>> list_all_windows() override;
    std::uint32_t window_process_id(const capture::Window& w) override { return at("pid", w).pid; }
    bool window_is_minimized(const capture::Window& w) override { return at("minimized", w).minimized; }
    capture::Result<std::string> window_title(const capture::Window& w) override { return at("title", w).title; }
    capture::Result<std::uint32_t> window_width(const capture::Window& w) override { return at("width", w).width; }
    capture::Result<std::uint32_t> window_height(const capture::Window& w) override { return at("height", w).height; }
    capture::Result<std::string> window_app_name(const capture::Window& w) override { return at("app", w).app_name; }
    capture::Result<capture::Picture> capture_window_image(const capture::Window& w) override;

    // "list", then "what handle" for every question in the order asked; "drop handle" for releases.
    std::vector<std::string> log() const;
    // The questions asked about one window, releases included.
    std::vector<std::string> asked_about(std::uint64_t handle) const;
    // Releases per handle.
    std::map<std::uint64_t, int> drops() const;

protected:
    void drop_capture_window(std::uint64_t handle) noexcept override;

private:
    const FakeWindow& at(const char* what, const capture::Window& window);

    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::map<std::uint64_t, int> drops_;
};

}  // namespace capture_testing
