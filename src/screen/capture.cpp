/*
 * Streams JPEG frames of one window to the page over a channel, from a worker thread.
 * screen_capture_start clamps the requested rate and width and calls stop_capture. It then puts a
 * new stop flag in the state's slot and hands that same flag, the channel and a copy of the
 * environment to capture_loop on a spawned thread. The loop looks the window up once. Each turn it
 * captures, encodes and sends a frame, then sleeps out the rest of the frame interval. Setting the
 * shared flag ends it at the next check, as do a failed send or repeated failures.
 */
#include "screen/capture.h"

#include <algorithm>
#include <utility>

#include "screen/encode_frame.h"
#include "screen/screen_frame.h"

namespace screen {

// An absent rate takes the default; a given one is clamped, so 0 becomes 1 and anything above
// MAX_FPS becomes MAX_FPS.
std::uint32_t effective_fps(std::optional<std::uint32_t> fps) {
    if (!fps) return DEFAULT_FPS;
    return std::clamp<std::uint32_t>(*fps, 1, MAX_FPS);
}

std::uint32_t effective_max_width(std::optional<std::uint32_t> max_width) {
    if (!max_width) return DEFAULT_MAX_WIDTH;
    return std::clamp<std::uint32_t>(*max_width, MAX_WIDTH_LOWER, MAX_WIDTH_UPPER);
}

// Whole milliseconds, truncated: 30 fps gives 1000 / 30 = 33 ms. The max with 1 keeps a zero rate
// from dividing by zero.
std::chrono::milliseconds frame_interval(std::uint32_t fps) {
    return std::chrono::milliseconds(1000u / std::max<std::uint32_t>(fps, 1));
}

base::Result<void> screen_capture_start(std::uint32_t window_id, std::optional<std::uint32_t> fps,
                                        std::optional<std::uint32_t> max_width, shell::Channel channel,
                                        CaptureState& state, const CaptureEnvironment& env) {
    stop_capture(state);
    StopFlag flag = make_stop_flag();

    const bool stored = state.with_slot([&](StopFlag& slot) {
        // Starts never overlap here (the shell calls the handler with its plugin table
        // locked); should one ever find a flag left by another, it is stopped rather than
        // orphaned, so no worker runs beyond the reach of a stop.
        if (slot) slot->store(true, std::memory_order_seq_cst);
        slot = flag;
    });
    if (!stored) {
        // On refusal the fresh flag and the channel are both released, the channel in its own
        // block, before the error is returned.
        flag.reset();
        { shell::Channel released = std::move(channel); }
        return base::err("состояние захвата занято");
    }

    const std::uint32_t rate = effective_fps(fps);
    const std::uint32_t limit = effective_max_width(max_width);
    // The slot holds a copy of the flag, so a later stop through the state reaches this worker.
    auto body = [flag = std::move(flag), channel = std::move(channel), window_id, rate, limit, env]() mutable {
        capture_loop(window_id, rate, limit, std::move(flag), std::move(channel), env);
    };
    auto spawned = env.spawn_thread(kCaptureThreadName, std::move(body));
    if (!spawned) return base::err("не удалось запустить захват: " + std::move(spawned).error());
    return {};
}

namespace {

void send_error(const shell::Channel& channel, std::string text) {
    // The stream ends whether or not this last message gets through.
    (void)channel.send_text(write_frame(ScreenFrame{{}, 0, 0, std::move(text)}));
}

}  // namespace

void capture_loop(std::uint32_t window_id, std::uint32_t fps, std::uint32_t max_width, StopFlag stop_flag,
                  shell::Channel channel, const CaptureEnvironment& env) {
    // Declared so that leaving by any path releases the window, then the channel (the
    // page's end notice), then the flag.
    StopFlag flag = std::move(stop_flag);
    std::optional<shell::Channel> page(std::move(channel));
    std::optional<capture::Window> window;

    const auto interval = frame_interval(fps);
    capture::init_thread();
    capture::WindowSystem& windows = env.window_system();
    std::uint32_t consecutive_failures = 0;

    while (!flag->load(std::memory_order_seq_cst)) {
        const auto turn_start = env.now();

        // The lookup happens only until a window is found, and the window is kept across turns. A
        // lookup error or an absent window ends the stream with an error frame.
        if (!window) {
            auto found = capture::find_window(windows, window_id);
            if (!found) {
                send_error(*page, "окна недоступны: " + capture::capture_error_text(found.error()));
                break;
            }
            if (!found.value()) {
                send_error(*page, "окно закрыто");
                break;
            }
            window.emplace(std::move(*found.value()));
        }

        {
            auto picture = windows.capture_window_image(*window);
            if (!picture) {
                // Counts failed turns in a row, capture and encoding alike: 0→1, then 1→2, and on
                // the third failure 2 > 1 sends the error and breaks.
                if (consecutive_failures > 1) {
                    send_error(*page, "окно не отдаёт кадры: " + capture::capture_error_text(picture.error()));
                    break;
                }
                ++consecutive_failures;
            } else if (auto encoded = encode_frame(picture->view(), max_width, FRAME_JPEG_QUALITY); !encoded) {
                if (consecutive_failures > 1) {
                    send_error(*page, "кадр не кодируется: " + encoded.error());
                    break;
                }
                ++consecutive_failures;
            } else {
                std::string message = write_picture_frame(encoded->jpeg, encoded->width, encoded->height);
                // The JPEG buffer is freed once the message holds the frame, so only one copy
                // lives during the send.
                encoded->jpeg = {};
                auto sent = page->send_text(std::move(message));
                // A failed send ends the loop without an error frame, since the page cannot be
                // reached.
                if (!sent) break;
                consecutive_failures = 0;
            }
        }  // the picture is released before the pause

        // With a 33 ms interval, a turn of 10 ms sleeps 23 ms; a turn at or over the interval
        // starts the next one at once.
        const auto elapsed = env.now() - turn_start;
        if (elapsed < interval) env.sleep(interval - elapsed);
    }

    window.reset();
    page.reset();
    flag.reset();
}

}  // namespace screen
