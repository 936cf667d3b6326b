#pragma once
// The list of the user's windows that the page can offer for capture, each with a
// small JPEG preview, topmost first.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/x11/window_system.h"
#include "screen/window_info.h"

namespace screen {

inline constexpr std::size_t MAX_LISTED_WINDOWS = 24;
inline constexpr std::uint32_t MIN_WINDOW_WIDTH = 160;
inline constexpr std::uint32_t MIN_WINDOW_HEIGHT = 90;
inline constexpr std::uint32_t THUMBNAIL_WIDTH = 320;
inline constexpr std::uint8_t THUMBNAIL_JPEG_QUALITY = 62;
inline constexpr char kThumbnailPrefix[] = "data:image/jpeg;base64,";

// Lists the windows of other processes that are not minimised, have a title and
// measure at least 160 × 90, at most 24 of them. Fails only when the window list
// cannot be read: "не удалось перечислить окна: " and the facility's text.
// Blocking: one capture and one JPEG encoding per listed window.
base::Result<std::vector<WindowInfo>> enumerate_windows();

// The same over `system`, leaving out the windows of process `own_pid`.
base::Result<std::vector<WindowInfo>> enumerate_windows(capture::WindowSystem& system, std::uint32_t own_pid);

}  // namespace screen
