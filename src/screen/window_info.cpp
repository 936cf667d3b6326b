/*
 * Writes window records as JSON through JsonWriter: one object per window with its keys always in
 * the same order, and the list as an array.
 */
#include "screen/window_info.h"

namespace screen {

void write_window_info(const WindowInfo& info, JsonWriter& writer) {
    writer.raw('{');
    writer.key("id", true);
    writer.number(info.id);
    writer.key("title");
    writer.string(info.title);
    writer.key("appName");
    writer.string(info.appName);
    writer.key("width");
    writer.number(info.width);
    writer.key("height");
    writer.number(info.height);
    writer.key("thumbnail");
    // The thumbnail goes through the escaping path; its prefix and Base64 text contain no bytes
    // that need escaping, so they come out unchanged.
    writer.string(info.thumbnail);
    writer.raw('}');
}

void write_window_list(JsonWriter& writer, std::span<const WindowInfo> windows) {
    writer.raw('[');
    bool first = true;
    for (const WindowInfo& info : windows) {
        // A comma goes before every element except the first, so a single record gives [{…}].
        if (!first) writer.raw(',');
        first = false;
        write_window_info(info, writer);
    }
    writer.raw(']');
}

}  // namespace screen
