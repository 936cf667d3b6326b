// encode_frame of a 1920x1080 picture with the width limit 1280 at frame quality, against
// its two parts measured in the same run: libjpeg-turbo encoding the already scaled
// 1280x720 picture, and the resampler alone. Prints the ratio of the whole to the sum.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

#include "bench_report.h"
#include "capture/image/jpeg.h"
#include "capture/image/resample.h"
#include "screen/encode_frame.h"

namespace {

// Something like a desktop: flat panels, gradients, and busy "text" strips.
base::Image desktop(std::uint32_t w, std::uint32_t h) {
    base::Image image(w, h);
    // A fixed seed, so every run builds the same picture.
    std::mt19937 random(7);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &image.rgba[(std::size_t{y} * w + x) * 4];
            // Busy strips: every third band of 24 rows (band index 1 of each 3) in the even
            // 300-pixel column blocks; for example y = 30 and x = 100 give band 1 and block 0, a
            // strip pixel.
            if ((y / 24) % 3 == 1 && (x / 300) % 2 == 0) {
                // One pixel in four dark (30), the rest light (235).
                const std::uint8_t v = (random() & 3) == 0 ? 30 : 235;
                p[0] = p[1] = p[2] = v;
            } else {
                // Horizontal gradient; at x = 1919 of 1920 it reaches 1919 * 255 / 1920 = 254.
                p[0] = static_cast<std::uint8_t>(x * 255 / w);
                p[1] = static_cast<std::uint8_t>(y * 255 / h);
                // A checkerboard of 64-pixel squares in the blue channel.
                p[2] = static_cast<std::uint8_t>((x / 64 + y / 64) % 2 ? 200 : 90);
            }
            p[3] = 255;
        }
    }
    return image;
}

const base::Image& full() {
    // Built on the first call and reused by every later one.
    static const base::Image image = desktop(1920, 1080);
    return image;
}

const base::Image& scaled() {
    // Made by the same resampler encode_frame is put against, so BM_JpegOfScaled times the JPEG
    // encoding alone.
    static const base::Image image = capture::resize_triangle(full(), 1280, 720);
    return image;
}

void BM_EncodeFrame(benchmark::State& state) {
    for (auto _ : state) {
        // The same width limit (1280) and quality (55) as the two parts use.
        auto result = screen::encode_frame(full(), 1280, 55);
        benchmark::DoNotOptimize(result);
    }
}

void BM_JpegOfScaled(benchmark::State& state) {
    for (auto _ : state) {
        auto result = capture::encode_jpeg(scaled(), 55);
        benchmark::DoNotOptimize(result);
    }
}

void BM_Resample(benchmark::State& state) {
    for (auto _ : state) {
        auto result = capture::resize_triangle(full(), 1280, 720);
        benchmark::DoNotOptimize(result);
    }
}

BENCHMARK(BM_EncodeFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_JpegOfScaled)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Resample)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void summary(const bench_report::Times& times) {
    // A benchmark filtered out on the command line or ended with an error leaves no summary.
    if (!times.count("BM_EncodeFrame") || !times.count("BM_JpegOfScaled") || !times.count("BM_Resample")) return;
    const double whole = times.at("BM_EncodeFrame");
    const double jpeg = times.at("BM_JpegOfScaled");
    const double resample = times.at("BM_Resample");
    std::printf("encode_frame %.2f ms; JPEG of the scaled picture %.2f ms; resampler %.2f ms\n", whole, jpeg,
                resample);
    // A first ratio near 1 means encode_frame costs about the sum of its two parts.
    std::printf("whole / (JPEG + resampler) = %.3f; resampler / JPEG = %.3f\n", whole / (jpeg + resample),
                resample / jpeg);
}

}  // namespace

int main(int argc, char** argv) { return bench_report::run_with_summary(argc, argv, summary); }
