// A listing of 24 windows with previews, against its two costly parts measured in the
// same run: capturing the 24 windows, and encoding the 24 pictures as previews.
// Needs an X session: tests/e2e/with-session bench_listing
// The program starts a copy of itself that shows the 24 windows (800x600, busy content).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "capture/x11/window_system.h"
#include "screen/encode_frame.h"
#include "screen/enumerate.h"

namespace {

// The count every check uses: BM_Listing needs exactly this many records, and main waits until
// bench_windows finds this many.
constexpr int kWindows = 24;
constexpr std::uint16_t kWidth = 800;
constexpr std::uint16_t kHeight = 600;

// The window side: 24 windows tiled with a noisy 64x64 pattern (the server paints it).
int serve_windows() {
    // Runs in the forked child; a failed connection exits with status 1, so main then times out
    // waiting and reports too few windows.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_pixmap_t tile = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, tile, screen->root, 64, 64);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, tile, 0, nullptr);
    std::vector<std::uint8_t> pattern(64 * 64 * 4);
    // A fixed seed paints the same tile on every run, so runs stay comparable.
    std::mt19937 random(11);
    for (auto& byte : pattern) byte = static_cast<std::uint8_t>(random());
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, tile, gc, 64, 64, 0, 0, 0, screen->root_depth,
                  static_cast<std::uint32_t>(pattern.size()), pattern.data());
    for (int i = 0; i < kWindows; ++i) {
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {tile};
        // Each window is offset 40 right and 20 down from the one before, so the last (i = 23)
        // sits at 920, 460.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(i * 40),
                          static_cast<std::int16_t>(i * 20), kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXMAP, values);
        const std::string title = "Bench window " + std::to_string(i + 1);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(title.size()), title.data());
        // WM_CLASS holds two NUL-separated strings; sizeof counts the trailing NUL, so both
        // strings are sent terminated.
        const char wm_class[] = "bench\0BenchWindow";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class,
                            wm_class);
        xcb_map_window(c, window);
    }
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) std::free(event);
    return 0;
}

// Keeps only the listed windows whose process id is the given owner's; a failed listing returns an
// empty vector.
std::vector<capture::Window> bench_windows(pid_t owner) {
    capture::WindowSystem& system = capture::x11_window_system();
    std::vector<capture::Window> out;
    auto listed = system.list_all_windows();
    if (!listed) return out;
    for (capture::Window& window : listed.value()) {
        if (system.window_process_id(window) == static_cast<std::uint32_t>(owner)) out.push_back(std::move(window));
    }
    return out;
}

// Set by main before any benchmark runs; the benchmarks read it to find the child's windows.
pid_t server_pid = 0;

void BM_Listing(benchmark::State& state) {
    for (auto _ : state) {
        auto records = screen::enumerate_windows();
        // Requires exactly kWindows records, neither more nor fewer.
        if (!records || records->size() != kWindows) state.SkipWithError("the listing did not hold 24 windows");
        benchmark::DoNotOptimize(records);
    }
}

void BM_Captures(benchmark::State& state) {
    // The windows are looked up once, before the timed loop, so only the captures are timed.
    const auto windows = bench_windows(server_pid);
    for (auto _ : state) {
        for (const auto& window : windows) {
            auto picture = capture::x11_window_system().capture_window_image(window);
            benchmark::DoNotOptimize(picture);
        }
    }
}

void BM_Previews(benchmark::State& state) {
    std::vector<capture::Picture> pictures;
    for (const auto& window : bench_windows(server_pid)) {
        // Captures are made before timing; a failed capture is dropped, so fewer than 24 pictures
        // may be encoded.
        if (auto picture = capture::x11_window_system().capture_window_image(window)) pictures.push_back(*picture);
    }
    for (auto _ : state) {
        for (const auto& picture : pictures) {
            auto jpeg = screen::encode_frame(picture.view(), screen::THUMBNAIL_WIDTH, screen::THUMBNAIL_JPEG_QUALITY);
            benchmark::DoNotOptimize(jpeg);
        }
    }
}

// Each benchmark runs for at least 2 seconds and reports per-iteration time in milliseconds.
BENCHMARK(BM_Listing)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Captures)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Previews)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reporter passes the collected time for each benchmark name; nothing is printed unless all
// three ran, for example when a filter selects only one.
void summary(const bench_report::Times& times) {
    if (!times.count("BM_Listing") || !times.count("BM_Captures") || !times.count("BM_Previews")) return;
    const double listing = times.at("BM_Listing");
    const double captures = times.at("BM_Captures");
    const double previews = times.at("BM_Previews");
    std::printf("listing of 24 %.2f ms; 24 captures %.2f ms; 24 preview encodings %.2f ms\n", listing, captures,
                previews);
    // With a 120 ms listing, 60 ms of captures and 40 ms of encodings, this prints 1.200.
    std::printf("listing / (captures + encodings) = %.3f\n", listing / (captures + previews));
}

}  // namespace

int main(int argc, char** argv) {
    // The copy started below arrives here and only serves windows.
    if (argc > 1 && std::strcmp(argv[1], "--serve-windows") == 0) return serve_windows();

    // The child replaces itself with this same program and the serve flag; if exec fails, it exits
    // with 127 without running parent cleanup.
    server_pid = ::fork();
    if (server_pid == 0) {
        ::execl("/proc/self/exe", argv[0], "--serve-windows", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    // Wait, bounded, for the window manager to take on all 24 windows: on a loaded
    // machine that takes seconds, and a listing of fewer would measure nothing useful.
    std::size_t shown = 0;
    // 600 tries 50 ms apart make the 30 s bound; the loop ends as soon as all 24 windows are
    // listed.
    for (int i = 0; i < 600 && (shown = bench_windows(server_pid).size()) < kWindows; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // When windows are missing, the server is stopped and reaped before failing, so no window
    // process is left behind.
    if (shown < kWindows) {
        std::fprintf(stderr, "bench_listing: only %zu of %d windows were listed within 30 s\n", shown, kWindows);
        ::kill(server_pid, SIGTERM);
        ::waitpid(server_pid, nullptr, 0);
        return 1;
    }

    // Benchmark flags are parsed only after the wait, so a failed setup never starts the library.
    benchmark::Initialize(&argc, argv);
    bench_report::TimesReporter reporter(summary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ::kill(server_pid, SIGTERM);
    ::waitpid(server_pid, nullptr, 0);
    return 0;
}
