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
    if (frame.error) write_frame_error(writer, *frame.error);
    writer.raw('}');
    return std::move(writer).take();
}

}  // namespace screen
