/*
 * Serialises a ScreenFrame into the JSON the page receives. A second path serves picture frames
 * and writes the Base64 straight from the JPEG bytes, so no separate copy of the data string is
 * made.
 */
#include "screen/screen_frame.h"

#include "screen/json_writer.h"

namespace screen {

namespace {

void write_frame_error(JsonWriter& writer, const std::string& error) {
    writer.key("error");
    writer.string(error);
}

}  // namespace

std::string write_frame(ScreenFrame frame) {
    JsonWriter writer;
    writer.raw('{');
    writer.key("data", true);
    writer.string(frame.data);
    writer.key("width");
    writer.number(frame.width);
    writer.key("height");
    writer.number(frame.height);
    // The error member depends only on the optional being present, so an empty error string still
    // produces the key.
    if (frame.error) write_frame_error(writer, *frame.error);
    writer.raw('}');
    return std::move(writer).take();
}

std::string write_picture_frame(std::span<const std::uint8_t> jpeg, std::uint32_t width, std::uint32_t height) {
    JsonWriter writer;
    // Braces, keys, quotes and two numbers fit in 64 bytes.
    writer.reserve((jpeg.size() + 2) / 3 * 4 + 64);
    writer.raw('{');
    writer.key("data", true);
    writer.base64_string(jpeg);
    writer.key("width");
    writer.number(width);
    writer.key("height");
    writer.number(height);
    writer.raw('}');
    return std::move(writer).take();
}

}  // namespace screen
