#pragma once
// One message of a capture stream: a picture, or the error that ended the stream.

#include <cstdint>
#include <optional>
#include <span>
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

// The same text as write_frame for a picture frame whose data is the Base64 of `jpeg`,
// with the Base64 written straight into the message: a frame of noise is megabytes.
std::string write_picture_frame(std::span<const std::uint8_t> jpeg, std::uint32_t width, std::uint32_t height);

}  // namespace screen
