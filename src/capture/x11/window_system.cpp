#include "capture/x11/window_system.h"

#include <utility>

namespace capture {

Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        release();
        system_ = std::exchange(other.system_, nullptr);
        handle_ = other.handle_;
    }
    return *this;
}

void Window::release() noexcept {
    if (system_) std::exchange(system_, nullptr)->drop_capture_window(handle_);
}

Result<std::optional<Window>> find_window(WindowSystem& system, std::uint32_t id) {
    auto listed = system.list_all_windows();
    if (!listed) return base::err(std::move(listed.error()));
    std::optional<Window> found;
    // Windows that do not match are released as the list goes out of scope.
    for (Window& window : listed.value()) {
        if (!found && window.id() == id) found.emplace(std::move(window));
    }
    return found;
}

}  // namespace capture
