// The sustained frame rate a page receives from a stream at fps 30 and width 1280, against
// the rate at which this machine can capture, encode and write the same frames with no
// page and no pacing, measured in the same run. Prints the page's rate over the smaller
// of the paced rate (one turn per 33 ms) and that reference.
// Needs an X session with a window manager, and loopback port 3000 free:
//   tests/e2e/with-session bench_stream
// The program starts a copy of itself that shows one 1600x900 desktop-like window.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/image/base64.h"
#include "capture/x11/window_system.h"
#include "loopback_server.h"
#include "screen/capture.h"
#include "screen/encode_frame.h"
#include "screen/screen_frame.h"
#include "screen_harness.h"

namespace {

constexpr std::uint16_t kWidth = 1600;
constexpr std::uint16_t kHeight = 900;
constexpr std::uint32_t kFps = 30;
constexpr std::uint32_t kMaxWidth = 1280;
constexpr double kStreamSeconds = 3.0;

// The window side: flat panels, gradients and busy "text" strips, painted by the server
// from a background pixmap.
int serve_window() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_pixmap_t background = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, background, screen->root, kWidth, kHeight);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, background, 0, nullptr);
    std::mt19937 random(7);
    constexpr std::uint16_t kStrip = 32;
    std::vector<std::uint8_t> rows(std::size_t{kWidth} * kStrip * 4);
    for (std::uint16_t top = 0; top < kHeight; top += kStrip) {
        for (std::uint16_t dy = 0; dy < kStrip; ++dy) {
            const unsigned y = top + dy;
            for (unsigned x = 0; x < kWidth; ++x) {
                std::uint8_t* p = &rows[(std::size_t{dy} * kWidth + x) * 4];  // B, G, R, X
                if ((y / 24) % 3 == 1 && (x / 300) % 2 == 0) {
                    p[0] = p[1] = p[2] = (random() & 3) == 0 ? 30 : 235;
                } else {
                    p[2] = static_cast<std::uint8_t>(x * 255 / kWidth);
                    p[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
                    p[0] = static_cast<std::uint8_t>((x / 64 + y / 64) % 2 ? 200 : 90);
                }
                p[3] = 0;
            }
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, background, gc, kWidth, kStrip, 0, static_cast<std::int16_t>(top),
                      0, screen->root_depth, static_cast<std::uint32_t>(rows.size()), rows.data());
    }
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {background};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP, values);
    const char title[] = "Stream bench window";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1,
                        title);
    const char wm_class[] = "bench\0StreamBench";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class,
                        wm_class);
    xcb_map_window(c, window);
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) std::free(event);
    return 0;
}

pid_t server_pid = 0;
std::uint32_t bench_window_id = 0;
screen_e2e::Session* session = nullptr;

// The server's window once the window manager has framed it.
std::optional<capture::Window> bench_window() {
    capture::WindowSystem& system = capture::x11_window_system();
    auto listed = system.list_all_windows();
    if (!listed) return std::nullopt;
    for (capture::Window& window : listed.value()) {
        if (system.window_process_id(window) != static_cast<std::uint32_t>(server_pid)) continue;
        auto height = system.window_height(window);
        if (height && height.value() > kHeight) return std::move(window);
    }
    return std::nullopt;
}

int js_int(const std::string& body) {
    const auto reply = session->js(body);
    return reply.contains("ok") && reply["ok"].is_number() ? reply["ok"].get<int>() : -1;
}

// One stream per iteration: started from the page, counted there over kStreamSeconds
// from its first frame, then stopped.
void BM_PageStream(benchmark::State& state) {
    screen_e2e::Session& s = *session;
    for (auto _ : state) {
        const nlohmann::json args{{"windowId", bench_window_id}, {"fps", kFps}, {"maxWidth", kMaxWidth}};
        if (!s.js("return await startStream('bench', " + args.dump() + ", false);").contains("ok")) {
            state.SkipWithError("the page could not start the stream");
            return;
        }
        if (!s.wait_until([&] { return js_int("return streams.bench.times.length;") > 0; }, 20)) {
            state.SkipWithError("no frame reached the page");
            return;
        }
        s.pump(kStreamSeconds + 0.2);
        const auto rate = s.js("return rateWithin('bench', " + std::to_string(kStreamSeconds * 1000) + ");");
        const bool sized = s.js("return streams.bench.sizes.every(z => z && z[0] === " + std::to_string(kMaxWidth) +
                                ");") == nlohmann::json{{"ok", true}};
        s.js("return await stopStream();");
        s.wait_until([&] { return s.js("return streams.bench.closed;") == nlohmann::json{{"ok", true}}; }, 10);
        if (!sized) {
            state.SkipWithError("a frame was not scaled to the width limit");
            return;
        }
        state.SetIterationTime(kStreamSeconds);
        state.counters["page_fps"] += rate.contains("ok") && rate["ok"].is_number() ? rate["ok"].get<double>() : 0.0;
    }
    state.counters["page_fps"] = benchmark::Counter(state.counters["page_fps"], benchmark::Counter::kAvgIterations);
}

// The same frames made on this thread as fast as it goes: capture, scale and encode,
// Base64 and the message text.
void BM_CaptureEncode(benchmark::State& state) {
    auto window = bench_window();
    if (!window) {
        state.SkipWithError("the bench window is not there");
        return;
    }
    std::size_t message_bytes = 0;
    for (auto _ : state) {
        auto picture = capture::x11_window_system().capture_window_image(*window);
        if (!picture) {
            state.SkipWithError("capture failed");
            return;
        }
        auto encoded = screen::encode_frame(picture->view(), kMaxWidth, screen::FRAME_JPEG_QUALITY);
        if (!encoded) {
            state.SkipWithError("encoding failed");
            return;
        }
        std::string text = screen::write_frame(
            screen::ScreenFrame{capture::base64_encode(encoded->jpeg), encoded->width, encoded->height, {}});
        message_bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["message_kib"] = static_cast<double>(message_bytes) / 1024.0;
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

// Capturing is mostly the X server's work, so the rate counts wall-clock time.
BENCHMARK(BM_CaptureEncode)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PageStream)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
            for (const auto& [name, counter] : run.counters) counters_[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!counters_.count("page_fps") || !counters_.count("frames_per_s")) return;
        const double page = counters_["page_fps"];
        const double native = counters_["frames_per_s"];
        // The worker paces whole milliseconds: at fps 30 a turn lasts 33 ms.
        const double paced = 1000.0 / static_cast<double>(screen::frame_interval(kFps).count());
        const double reachable = std::min(paced, native);
        std::printf("page receives %.1f frames/s at fps %u, width %u; capture+encode alone %.1f frames/s\n", page,
                    kFps, kMaxWidth, native);
        std::printf("page rate / min(paced %.1f, capture+encode rate) = %.3f\n", paced, page / reachable);
    }

private:
    std::map<std::string, double> counters_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--serve-window") == 0) return serve_window();

    server_pid = ::fork();
    if (server_pid == 0) {
        ::execl("/proc/self/exe", argv[0], "--serve-window", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    for (int i = 0; i < 200 && !bench_window(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (auto window = bench_window()) bench_window_id = window->id();

    int status = 1;
    if (bench_window_id == 0) {
        std::fprintf(stderr, "bench_stream: the window did not appear (is a window manager running?)\n");
    } else {
        benchmark::Initialize(&argc, argv);
        shell_test::LoopbackServer server(SCREEN_TEST_PAGES, screen_e2e::kDevPort);
        const std::string page = std::string(screen_e2e::kDevOrigin) + "/screen.html";
        status = screen_e2e::run_screen_shell(page, [](screen_e2e::Session& s) {
            session = &s;
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            session = nullptr;
            s.exit(0);
        });
        benchmark::Shutdown();
    }
    ::kill(server_pid, SIGTERM);
    ::waitpid(server_pid, nullptr, 0);
    return status == 0 ? 0 : 1;
}
