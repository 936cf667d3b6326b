#pragma once
// A scripted window capture facility that logs every question it is asked.

#include <cstdint>
#include <map>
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

inline capture::Error fake_error(std::string text) { return capture::Error{std::move(text)}; }

class FakeWindowSystem final : public capture::WindowSystem {
public:
    std::vector<FakeWindow> windows;
    std::optional<capture::Error> list_error;
    // "what handle" for every question, in the order asked; "drop handle" for releases.
    std::vector<std::string> log;
    std::map<std::uint64_t, int> drops;

    capture::Result<std::vector<capture::Window>> list_all_windows() override {
        log.push_back("list");
        if (list_error) return base::err(*list_error);
        std::vector<capture::Window> listed;
        for (const FakeWindow& window : windows) listed.emplace_back(*this, window.handle);
        return listed;
    }
    std::uint32_t window_process_id(const capture::Window& w) override { return at("pid", w).pid; }
    bool window_is_minimized(const capture::Window& w) override { return at("minimized", w).minimized; }
    capture::Result<std::string> window_title(const capture::Window& w) override { return at("title", w).title; }
    capture::Result<std::uint32_t> window_width(const capture::Window& w) override { return at("width", w).width; }
    capture::Result<std::uint32_t> window_height(const capture::Window& w) override { return at("height", w).height; }
    capture::Result<std::string> window_app_name(const capture::Window& w) override { return at("app", w).app_name; }
    capture::Result<capture::Picture> capture_window_image(const capture::Window& w) override {
        return at("capture", w).picture;
    }

    // The questions asked about one window, releases included.
    std::vector<std::string> asked_about(std::uint64_t handle) const {
        std::vector<std::string> out;
        const std::string suffix = " " + std::to_string(handle);
        for (const auto& entry : log) {
            if (entry.size() > suffix.size() && entry.ends_with(suffix))
                out.push_back(entry.substr(0, entry.size() - suffix.size()));
        }
        return out;
    }

protected:
    void drop_capture_window(std::uint64_t handle) noexcept override {
        log.push_back("drop " + std::to_string(handle));
        ++drops[handle];
    }

private:
    const FakeWindow& at(const char* what, const capture::Window& window) {
        log.push_back(std::string(what) + " " + std::to_string(window.handle()));
        for (const FakeWindow& w : windows) {
            if (w.handle == window.handle()) return w;
        }
        throw std::logic_error("unknown window");
    }
};

}  // namespace capture_testing
