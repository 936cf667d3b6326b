#pragma once
// Starting and stopping a capture stream, and the worker that streams one window's
// pictures to the page as ScreenFrame messages.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "screen/capture_environment.h"
#include "screen/capture_state.h"
#include "shell/core/channel.h"

namespace screen {

inline constexpr std::uint32_t DEFAULT_FPS = 12;
inline constexpr std::uint32_t MAX_FPS = 30;
inline constexpr std::uint32_t DEFAULT_MAX_WIDTH = 1280;
inline constexpr std::uint32_t MAX_WIDTH_LOWER = 320;
inline constexpr std::uint32_t MAX_WIDTH_UPPER = 2560;
inline constexpr std::uint8_t FRAME_JPEG_QUALITY = 55;
inline constexpr char kCaptureThreadName[] = "dorvi-screen-capture";

// The frame rate and width limit a start works with: defaults when not given, then held
// to 1..MAX_FPS and MAX_WIDTH_LOWER..MAX_WIDTH_UPPER.
std::uint32_t effective_fps(std::optional<std::uint32_t> fps);
std::uint32_t effective_max_width(std::optional<std::uint32_t> max_width);

// Whole milliseconds of one turn: 1000 / max(fps, 1), rounded down.
std::chrono::milliseconds frame_interval(std::uint32_t fps);

// Stops the current capture, stores a new stop flag and starts the worker thread. The
// channel is always consumed: it goes to the worker, or is released (the page gets the
// end notice) before an error is returned. Errors: "состояние захвата занято" (poisoned
// state lock), "не удалось запустить захват: " and the system's text.
base::Result<void> screen_capture_start(std::uint32_t window_id, std::optional<std::uint32_t> fps,
                                        std::optional<std::uint32_t> max_width, shell::Channel channel,
                                        CaptureState& state, const CaptureEnvironment& env);

// One stream, on the worker's thread, until its flag is set at the top of a turn, it
// fails, or the page can no longer be reached. Releases the window, then the channel
// (the end notice), then its flag, on every path.
void capture_loop(std::uint32_t window_id, std::uint32_t fps, std::uint32_t max_width, StopFlag stop_flag,
                  shell::Channel channel, const CaptureEnvironment& env);

}  // namespace screen
