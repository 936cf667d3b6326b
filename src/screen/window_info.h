#pragma once
// One capturable window as the page sees it in the reply of screen_list_windows.

#include <cstdint>
#include <span>
#include <string>

#include "screen/json_writer.h"

namespace screen {

struct WindowInfo {
    std::uint32_t id = 0;      // low 32 bits of the native window handle; the page's windowId
    std::string title;         // untrimmed
    std::string appName;       // empty when the owning process cannot be read
    std::uint32_t width = 0;   // outer frame size in pixels
    std::uint32_t height = 0;
    std::string thumbnail;     // "data:image/jpeg;base64,..." or empty
};

// Appends the record as one JSON object (`{` to `}`, nothing around it).
void write_window_info(const WindowInfo& info, JsonWriter& writer);

// Appends the records as one JSON array in list order; an empty list gives `[]`.
void write_window_list(JsonWriter& writer, std::span<const WindowInfo> windows);

}  // namespace screen
