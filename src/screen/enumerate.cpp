#include "screen/enumerate.h"

#include <unistd.h>

#include <utility>

#include "capture/image/base64.h"
#include "capture/x11/text.h"
#include "screen/encode_frame.h"

namespace screen {
namespace {

// "data:image/jpeg;base64,..." of the window's picture, or empty when it cannot be
// captured or encoded: a missing preview never hides a window.
std::string thumbnail_of(capture::WindowSystem& system, const capture::Window& window) {
    auto encoded = [&]() -> base::Result<EncodedFrame> {
        auto picture = system.capture_window_image(window);
        if (!picture) return base::err(std::string());
        return encode_frame(picture->view(), THUMBNAIL_WIDTH, THUMBNAIL_JPEG_QUALITY);
    }();  // the picture is gone once it is encoded
    if (!encoded) return {};
    std::string thumbnail;
    thumbnail.reserve(sizeof kThumbnailPrefix - 1 + (encoded->jpeg.size() + 2) / 3 * 4);
    thumbnail += kThumbnailPrefix;
    capture::base64_append(thumbnail, encoded->jpeg);
    return thumbnail;
}

}  // namespace

base::Result<std::vector<WindowInfo>> enumerate_windows() {
    capture::init_thread();
    return enumerate_windows(capture::x11_window_system(), static_cast<std::uint32_t>(::getpid()));
}

base::Result<std::vector<WindowInfo>> enumerate_windows(capture::WindowSystem& system, std::uint32_t own_pid) {
    auto listed = system.list_all_windows();
    if (!listed) return base::err("не удалось перечислить окна: " + capture::capture_error_text(listed.error()));

    std::vector<WindowInfo> records;
    // Each window is released at the end of its own turn; once the list is full the
    // rest go with the list, never asked anything.
    for (capture::Window& slot : listed.value()) {
        if (records.size() >= MAX_LISTED_WINDOWS) break;
        const capture::Window window = std::move(slot);

        if (system.window_process_id(window) == own_pid) continue;
        if (system.window_is_minimized(window)) continue;
        auto title = system.window_title(window);
        if (!title || capture::trim_white_space(*title).empty()) continue;
        const auto width = system.window_width(window);
        const auto height = system.window_height(window);
        if (!width || !height || *width < MIN_WINDOW_WIDTH || *height < MIN_WINDOW_HEIGHT) continue;

        WindowInfo info;
        info.id = window.id();
        info.title = std::move(title.value());
        info.width = *width;
        info.height = *height;
        info.thumbnail = thumbnail_of(system, window);
        if (auto app_name = system.window_app_name(window)) info.appName = std::move(app_name.value());
        records.push_back(std::move(info));
    }
    return records;
}

}  // namespace screen
