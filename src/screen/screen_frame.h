#pragma once
// One message of a capture stream: a picture, or the error that ended the stream.

#include <cstdint>
#include <optional>
#include <string>

namespace screen {

struct ScreenFrame {
    std::string data;                  // Base64 of one JPEG, no URL prefix; empty in an error message
    std::uint32_t width = 0;           // size of the encoded picture; 0 in an error message
    std::uint32_t height = 0;
    std::optional<std::string> error;  // present only in the last message of a failed stream
};

// The frame's JSON text: `{"data":…,"width":…,"height":…}` with `,"error":…` before the
// closing brace only when the frame carries an error (even an empty one).
std::string write_frame(ScreenFrame frame);

}  // namespace screen
