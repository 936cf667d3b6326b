/*
 * Implements the scripted window system. Each WindowSystem question appends "what handle" to a
 * mutex-guarded log and is answered from the FakeWindow with that handle. Releases are logged and
 * counted per handle. Captures take queued results from `captures` front first, and fall back to
 * the window's own picture once the queue is empty. `windows` and `list_error` are read without
 * the lock, so they must be set before any worker starts.
 */
#include "fake_window_system.h"

#include <stdexcept>
#include <utility>

namespace capture_testing {

capture::Error fake_error(std::string text) { return capture::Error{std::move(text)}; }

capture::Picture solid_picture(std::uint32_t width, std::uint32_t height) {
    capture::Picture picture(width, height);
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        picture.rgba[i] = 200;
        picture.rgba[i + 1] = 40;
        picture.rgba[i + 2] = 90;
        picture.rgba[i + 3] = 255;
    }
    return picture;
}

void FakeWindowSystem::list_handles(const std::vector<std::uint64_t>& handles) {
    windows.clear();
    // Only the handle and the 64x36 picture are set; every other field keeps its FakeWindow
    // default.
    for (std::uint64_t handle : handles) windows.push_back(FakeWindow{.handle = handle, .picture = solid_picture(64, 36)});
}

capture::Result<std::vector<capture::Window>> FakeWindowSystem::list_all_windows() {
    {
        std::lock_guard lock(mutex_);
        log_.push_back("list");
    }
    // "list" is logged even when the listing then fails.
    if (list_error) return base::err(fake_error(*list_error));
    std::vector<capture::Window> listed;
    // Windows come out in the order of `windows`, each built with this system and its handle.
    for (const FakeWindow& window : windows) listed.emplace_back(*this, window.handle);
    return listed;
}

capture::Result<capture::Picture> FakeWindowSystem::capture_window_image(const capture::Window& w) {
    const FakeWindow& window = at("capture", w);
    std::function<CaptureResult()> next;
    {
        std::lock_guard lock(mutex_);
        // Popping under the lock gives each scripted result to exactly one caller, even across
        // capture threads. The callback runs after the lock is released, so it may call log() or
        // another method that locks mutex_ without deadlocking.
        if (!captures.empty()) {
            next = std::move(captures.front());
            captures.pop_front();
        }
    }
    if (next) return next();
    return window.picture;
}

std::vector<std::string> FakeWindowSystem::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> FakeWindowSystem::asked_about(std::uint64_t handle) const {
    std::vector<std::string> out;
    const std::string suffix = " " + std::to_string(handle);
    // log() returns a copy taken under the lock, so this loop needs no lock of its own.
    for (const auto& entry : log()) {
        // Matching on a space followed by the handle keeps handle 2 from matching "pid 12". The
        // length test also skips an entry that is nothing but the suffix.
        if (entry.size() > suffix.size() && entry.ends_with(suffix))
            out.push_back(entry.substr(0, entry.size() - suffix.size()));
    }
    return out;
}

std::map<std::uint64_t, int> FakeWindowSystem::drops() const {
    std::lock_guard lock(mutex_);
    return drops_;
}

void FakeWindowSystem::drop_capture_window(std::uint64_t handle) noexcept {
    std::lock_guard lock(mutex_);
    log_.push_back("drop " + std::to_string(handle));
    ++drops_[handle];
}

// The question is logged before the lookup, so an unknown handle still shows up in the log before
// the throw.
const FakeWindow& FakeWindowSystem::at(const char* what, const capture::Window& window) {
    {
        std::lock_guard lock(mutex_);
        log_.push_back(std::string(what) + " " + std::to_string(window.handle()));
    }
    for (const FakeWindow& w : windows) {
        if (w.handle == window.handle()) return w;
    }
    throw std::logic_error("unknown window");
}

}  // namespace capture_testing
