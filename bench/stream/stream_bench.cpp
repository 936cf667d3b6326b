// The sustained frame rate a page receives from a stream at fps 30 and width 1280, against
// the rate at which this machine can capture, encode and write the same frames with no
// page and no pacing, measured in the same run. Prints the page's rate over the smaller
// of the paced rate (one turn per 33 ms) and that reference.
// Needs an X session with a window manager, and loopback port 3000 free:
//   tests/e2e/with-session bench_stream
// The program starts a copy of itself that shows one 1600x900 desktop-like window.
//
// BM_NoiseStream/WIDTH streams a 1600x1000 window whose every pixel changes each frame
// (another copy of this program paints noise) and reports the frames per second the page
// received, the web process's peak resident size and this process's CPU time per frame:
// the loop thread's, all threads', and all but the capture thread's.
// DORVI_BENCH_NOISE_SECONDS sets how long each stream runs (default 20).
// BM_NoiseCaptureEncode/WIDTH makes the same frames on one thread with no page and no
// pacing, timing capture, scaling, JPEG and the message text apart; the page's rate is
// printed over the smaller of that rate and the paced one.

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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/image/base64.h"
#include "capture/image/jpeg.h"
#include "capture/image/resample.h"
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

constexpr std::uint16_t kNoiseWidth = 1600;
constexpr std::uint16_t kNoiseHeight = 1000;
constexpr char kNoiseTitle[] = "Noise bench window";

// A window repainted with fresh noise 60 times a second, so every captured frame differs
// from the last in every pixel.
int serve_noise() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kNoiseWidth, kNoiseHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof kNoiseTitle - 1, kNoiseTitle);
    const char wm_class[] = "noise\0NoiseBench";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class,
                        wm_class);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    xcb_flush(c);
    constexpr std::uint16_t kStrip = 50;
    std::vector<std::uint32_t> strip(std::size_t{kNoiseWidth} * kStrip);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (;;) {
        for (std::uint16_t top = 0; top < kNoiseHeight; top += kStrip) {
            for (auto& pixel : strip) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                pixel = static_cast<std::uint32_t>(state);
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, kNoiseWidth, kStrip, 0,
                          static_cast<std::int16_t>(top), 0, screen->root_depth,
                          static_cast<std::uint32_t>(strip.size() * 4), reinterpret_cast<std::uint8_t*>(strip.data()));
        }
        xcb_flush(c);
        if (xcb_connection_has_error(c)) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

pid_t server_pid = 0;
pid_t noise_pid = 0;
std::uint32_t bench_window_id = 0;
std::uint32_t noise_window_id = 0;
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

// Resident size in KiB of the largest web process among this process's descendants.
long web_process_rss_kib() {
    long largest = 0;
    for (const pid_t pid : shell_test::web_processes()) largest = std::max(largest, shell_test::resident_kib(pid));
    return largest;
}

// CPU seconds a thread of this process has used, from its stat line.
double cpu_seconds_of(const std::filesystem::path& stat_path) {
    std::ifstream stat(stat_path);
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU this process has used so far: the loop thread (its main thread), the capture
// threads, and all of its threads together.
struct ProcessCpu {
    double loop = 0, capture = 0, all = 0;

    static ProcessCpu now() {
        ProcessCpu cpu;
        cpu.loop = cpu_seconds_of("/proc/self/task/" + std::to_string(::getpid()) + "/stat");
        cpu.all = cpu_seconds_of("/proc/self/stat");
        const std::string capture_name = std::string(screen::kCaptureThreadName).substr(0, 15);
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == capture_name) cpu.capture += cpu_seconds_of(task.path() / "stat");
        }
        return cpu;
    }
};

double noise_seconds() {
    const char* text = std::getenv("DORVI_BENCH_NOISE_SECONDS");
    const double seconds = text ? std::atof(text) : 0.0;
    return seconds > 0 ? seconds : 20.0;
}

// One long stream of the noise window at the width limit given as the argument.
void BM_NoiseStream(benchmark::State& state) {
    screen_e2e::Session& s = *session;
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const double seconds = noise_seconds();
    if (noise_window_id == 0) {
        // The window as the page lists it (its title is its own).
        s.wait_until([&] {
            noise_window_id = static_cast<std::uint32_t>(js_int(
                "const w = (await listWindows()).find(r => r.title === " + nlohmann::json(kNoiseTitle).dump() +
                "); return w ? w.id : -1;"));
            return noise_window_id != static_cast<std::uint32_t>(-1);
        }, 20);
        if (noise_window_id == static_cast<std::uint32_t>(-1)) {
            noise_window_id = 0;
            state.SkipWithError("the noise window is not listed");
            return;
        }
    }
    for (auto _ : state) {
        const nlohmann::json args{{"windowId", noise_window_id}, {"fps", kFps}, {"maxWidth", width}};
        if (!s.js("return await startStream('noise', " + args.dump() + ", false);").contains("ok")) {
            state.SkipWithError("the page could not start the stream");
            return;
        }
        if (!s.wait_until([&] { return js_int("return streams.noise.times.length;") > 0; }, 20)) {
            state.SkipWithError("no frame reached the page");
            return;
        }
        const ProcessCpu cpu_before = ProcessCpu::now();
        const int frames_before = js_int("return streams.noise.times.length;");
        long peak_kib = 0;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
            s.pump(0.5);
            peak_kib = std::max(peak_kib, web_process_rss_kib());
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int frames = js_int("return streams.noise.times.length;") - frames_before;
        const ProcessCpu cpu_after = ProcessCpu::now();
        s.js("return await stopStream();");
        s.wait_until([&] { return s.js("return streams.noise.closed;") == nlohmann::json{{"ok", true}}; }, 10);
        state.SetIterationTime(elapsed);
        state.counters["page_fps"] = frames / elapsed;
        state.counters["web_rss_peak_mib"] = static_cast<double>(peak_kib) / 1024.0;
        const auto per_frame = [&](double seconds) { return frames > 0 ? seconds * 1000.0 / frames : 0.0; };
        state.counters["loop_cpu_ms_per_frame"] = per_frame(cpu_after.loop - cpu_before.loop);
        state.counters["process_cpu_ms_per_frame"] = per_frame(cpu_after.all - cpu_before.all);
        // Everything but capturing and encoding: what carrying the frames to the page costs.
        state.counters["delivery_cpu_ms_per_frame"] =
            per_frame((cpu_after.all - cpu_after.capture) - (cpu_before.all - cpu_before.capture));
    }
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

// The noise window once the window manager has framed it.
std::optional<capture::Window> noise_window() {
    capture::WindowSystem& system = capture::x11_window_system();
    auto listed = system.list_all_windows();
    if (!listed) return std::nullopt;
    for (capture::Window& window : listed.value()) {
        if (system.window_process_id(window) != static_cast<std::uint32_t>(noise_pid)) continue;
        auto height = system.window_height(window);
        if (height && height.value() >= kNoiseHeight) return std::move(window);
    }
    return std::nullopt;
}

// What one noise frame costs on one thread, step by step, at the width limit given as
// the argument: the rate the capture thread could reach with no page at all.
void BM_NoiseCaptureEncode(benchmark::State& state) {
    auto window = noise_window();
    if (!window) {
        state.SkipWithError("the noise window is not there");
        return;
    }
    const auto width = static_cast<std::uint32_t>(state.range(0));
    using Clock = std::chrono::steady_clock;
    double capture_s = 0, scale_s = 0, jpeg_s = 0, text_s = 0;
    std::size_t message_bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto picture = capture::x11_window_system().capture_window_image(*window);
        const auto t1 = Clock::now();
        if (!picture) {
            state.SkipWithError("capture failed");
            return;
        }
        // As encode_frame does it, with the two steps timed apart.
        std::optional<base::Image> scaled;
        base::ImageView to_encode = picture->view();
        if (to_encode.width > width) {
            scaled = capture::resize_triangle(to_encode, width, width * to_encode.height / to_encode.width);
            to_encode = scaled->view();
        }
        const auto t2 = Clock::now();
        auto jpeg = capture::encode_jpeg(to_encode, screen::FRAME_JPEG_QUALITY);
        const auto t3 = Clock::now();
        if (!jpeg) {
            state.SkipWithError("encoding failed");
            return;
        }
        std::string text = screen::write_picture_frame(jpeg.value(), to_encode.width, to_encode.height);
        const auto t4 = Clock::now();
        message_bytes = text.size();
        benchmark::DoNotOptimize(text);
        capture_s += std::chrono::duration<double>(t1 - t0).count();
        scale_s += std::chrono::duration<double>(t2 - t1).count();
        jpeg_s += std::chrono::duration<double>(t3 - t2).count();
        text_s += std::chrono::duration<double>(t4 - t3).count();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["capture_ms"] = capture_s * 1000 / n;
    state.counters["scale_ms"] = scale_s * 1000 / n;
    state.counters["jpeg_ms"] = jpeg_s * 1000 / n;
    state.counters["base64_json_ms"] = text_s * 1000 / n;
    state.counters["message_kib"] = static_cast<double>(message_bytes) / 1024.0;
    state.counters["frames_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

// Capturing is mostly the X server's work, so the rate counts wall-clock time.
BENCHMARK(BM_CaptureEncode)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PageStream)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_NoiseCaptureEncode)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_NoiseStream)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (name == "BM_NoiseCaptureEncode") {
                noise_alone_[run.run_name.args] = run.counters.at("frames_per_s").value;
            } else if (name == "BM_NoiseStream") {
                noise_page_[run.run_name.args] = run.counters.at("page_fps").value;
            } else {
                for (const auto& [counter_name, counter] : run.counters) counters_[counter_name] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // The worker paces whole milliseconds: at fps 30 a turn lasts 33 ms.
        const double paced = 1000.0 / static_cast<double>(screen::frame_interval(kFps).count());
        for (const auto& [width, page] : noise_page_) {
            if (!noise_alone_.count(width)) continue;
            const double alone = noise_alone_[width];
            std::printf("noise, width %s: page %.1f frames/s; capture+encode alone %.1f frames/s; "
                        "page / min(paced %.1f, alone) = %.3f\n",
                        width.c_str(), page, alone, paced, page / std::min(paced, alone));
        }
        if (!counters_.count("page_fps") || !counters_.count("frames_per_s")) return;
        const double page = counters_["page_fps"];
        const double native = counters_["frames_per_s"];
        const double reachable = std::min(paced, native);
        std::printf("page receives %.1f frames/s at fps %u, width %u; capture+encode alone %.1f frames/s\n", page,
                    kFps, kMaxWidth, native);
        std::printf("page rate / min(paced %.1f, capture+encode rate) = %.3f\n", paced, page / reachable);
    }

private:
    std::map<std::string, double> counters_;
    std::map<std::string, double> noise_alone_;  // by the benchmark's argument, the width
    std::map<std::string, double> noise_page_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--serve-window") == 0) return serve_window();
    if (argc > 1 && std::strcmp(argv[1], "--serve-noise") == 0) return serve_noise();

    server_pid = ::fork();
    if (server_pid == 0) {
        ::execl("/proc/self/exe", argv[0], "--serve-window", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    noise_pid = ::fork();
    if (noise_pid == 0) {
        ::execl("/proc/self/exe", argv[0], "--serve-noise", static_cast<char*>(nullptr));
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
    ::kill(noise_pid, SIGTERM);
    ::waitpid(noise_pid, nullptr, 0);
    return status == 0 ? 0 : 1;
}
