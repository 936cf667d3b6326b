#include "capture/image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DORVI_RESAMPLE_AVX2 1
#endif

namespace capture {

namespace {

// The contributions to every output sample of one axis, computed once per size pair.
// Taps whose weight is exactly zero are left out: they add nothing to any sum.
struct Axis {
    std::vector<std::uint32_t> first;   // first source sample of output o
    std::vector<std::uint32_t> count;   // number of taps of output o
    std::vector<std::uint32_t> offset;  // where output o's weights start in `weights`
    std::vector<float> weights;
};

Axis make_axis(std::uint32_t n, std::uint32_t m) {
    Axis axis;
    axis.first.resize(m);
    axis.count.resize(m);
    axis.offset.resize(m);
    const float ratio = static_cast<float>(n) / static_cast<float>(m);
    const float support = std::max(1.0f, ratio);
    const auto limit = static_cast<std::int64_t>(n);
    std::vector<float> taps;
    for (std::uint32_t o = 0; o < m; ++o) {
        const float centre = (static_cast<float>(o) + 0.5f) * ratio;
        std::int64_t begin = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support)), 0, limit);
        std::int64_t end = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support)), 0, limit);
        if (end <= begin) {
            begin = std::min(begin, limit - 1);
            end = begin + 1;
        }
        taps.clear();
        float sum = 0.0f;
        for (std::int64_t i = begin; i < end; ++i) {
            const float w = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(i) + 0.5f - centre) / support));
            taps.push_back(w);
            sum += w;
        }
        if (sum != 0.0f) {
            for (float& w : taps) w /= sum;
        }
        std::size_t lo = 0;
        std::size_t hi = taps.size();
        while (hi - lo > 1 && taps[lo] == 0.0f) ++lo;
        while (hi - lo > 1 && taps[hi - 1] == 0.0f) --hi;
        axis.first[o] = static_cast<std::uint32_t>(begin + static_cast<std::int64_t>(lo));
        axis.count[o] = static_cast<std::uint32_t>(hi - lo);
        axis.offset[o] = static_cast<std::uint32_t>(axis.weights.size());
        axis.weights.insert(axis.weights.end(), taps.begin() + static_cast<std::ptrdiff_t>(lo),
                            taps.begin() + static_cast<std::ptrdiff_t>(hi));
    }
    return axis;
}

// The row axis laid out for whole-pixel vector work: every output gets the same number of
// taps, the extra ones with weight zero (adding zero times a finite value changes no sum),
// each weight repeated for the four channels.
struct PaddedAxis {
    std::uint32_t taps = 0;
    std::vector<std::uint32_t> first;
    // Outputs go in pairs (2p, 2p + 1); tap t of a pair is eight floats, the first four
    // for the even output, so that one 256-bit load serves both.
    std::vector<float> weights4;
    std::size_t at(std::size_t o, std::size_t t) const { return ((o / 2 * taps + t) * 2 + o % 2) * 4; }
};

PaddedAxis pad(const Axis& axis, std::uint32_t n) {
    PaddedAxis padded;
    const std::size_t m = axis.first.size();
    for (std::size_t o = 0; o < m; ++o) padded.taps = std::max(padded.taps, axis.count[o]);
    padded.first.resize(m);
    padded.weights4.assign((m + 1) / 2 * 2 * padded.taps * 4, 0.0f);
    for (std::size_t o = 0; o < m; ++o) {
        const std::uint32_t first = std::min(axis.first[o], n - padded.taps);
        padded.first[o] = first;
        const std::uint32_t shift = axis.first[o] - first;
        for (std::uint32_t t = 0; t < axis.count[o]; ++t) {
            std::fill_n(padded.weights4.begin() + static_cast<std::ptrdiff_t>(padded.at(o, shift + t)), 4,
                        axis.weights[axis.offset[o] + t]);
        }
    }
    return padded;
}

// Column pass for one output row: row[k] = sum over taps of w * source[first + t][k], taps
// in ascending order, for every channel value k of the row. Every variant below adds the
// same products in the same order, so they give the same floats.
void column_pass_plain(const std::uint8_t* source, std::size_t stride, std::size_t k, std::size_t values,
                       std::uint32_t first, std::uint32_t count, const float* weights, float* row) {
    for (; k < values; ++k) {
        float acc = 0.0f;
        for (std::uint32_t t = 0; t < count; ++t) {
            acc += weights[t] * static_cast<float>(source[(first + t) * stride + k]);
        }
        row[k] = acc;
    }
}

std::uint8_t to_byte(float v) {
    v = std::min(std::max(v, 0.0f), 255.0f);
    return static_cast<std::uint8_t>(std::round(v));
}

// Row pass: every output pixel is the weighted sum of whole RGBA pixels of the column
// pass's row, then clamped to 0..255 and rounded half away from zero.
void row_pass_plain(const float* row, const Axis& axis, std::size_t o, std::uint8_t* out) {
    for (; o < axis.first.size(); ++o) {
        const float* src = row + static_cast<std::size_t>(axis.first[o]) * 4;
        const float* w = axis.weights.data() + axis.offset[o];
        float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (std::uint32_t t = 0; t < axis.count[o]; ++t) {
            for (int c = 0; c < 4; ++c) acc[c] += w[t] * src[t * 4 + c];
        }
        for (int c = 0; c < 4; ++c) out[o * 4 + c] = to_byte(acc[c]);
    }
}

#if defined(__SSE2__)
void column_pass_sse2(const std::uint8_t* source, std::size_t stride, std::size_t values, std::uint32_t first,
                      std::uint32_t count, const float* weights, float* row) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t k = 0;
    for (; k + 16 <= values; k += 16) {
        __m128 acc0 = _mm_setzero_ps();
        __m128 acc1 = _mm_setzero_ps();
        __m128 acc2 = _mm_setzero_ps();
        __m128 acc3 = _mm_setzero_ps();
        for (std::uint32_t t = 0; t < count; ++t) {
            const __m128 w = _mm_set1_ps(weights[t]);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + (first + t) * stride + k));
            const __m128i lo = _mm_unpacklo_epi8(v, zero);
            const __m128i hi = _mm_unpackhi_epi8(v, zero);
            acc0 = _mm_add_ps(acc0, _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero))));
            acc1 = _mm_add_ps(acc1, _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero))));
            acc2 = _mm_add_ps(acc2, _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero))));
            acc3 = _mm_add_ps(acc3, _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))));
        }
        _mm_storeu_ps(row + k, acc0);
        _mm_storeu_ps(row + k + 4, acc1);
        _mm_storeu_ps(row + k + 8, acc2);
        _mm_storeu_ps(row + k + 12, acc3);
    }
    column_pass_plain(source, stride, k, values, first, count, weights, row);
}

// Clamps to 0..255 and rounds half away from zero (for these non-negative values:
// truncate, then add one where the fraction is at least one half). The max with 0
// comes first so that a NaN becomes 0.
inline __m128i round_pixel_sse2(__m128 v) {
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
    return _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f))));
}

void row_pass_sse2(const float* row, const PaddedAxis& axis, std::uint8_t* out) {
    for (std::size_t o = 0; o < axis.first.size(); ++o) {
        const float* src = row + static_cast<std::size_t>(axis.first[o]) * 4;
        __m128 acc = _mm_setzero_ps();
        for (std::uint32_t t = 0; t < axis.taps; ++t) {
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(axis.weights4.data() + axis.at(o, t)), _mm_loadu_ps(src + t * 4)));
        }
        const __m128i whole = round_pixel_sse2(acc);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
        const int pixel = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + o * 4, &pixel, 4);
    }
}
#endif

#if defined(DORVI_RESAMPLE_AVX2)
__attribute__((target("avx2"))) void column_pass_avx2(const std::uint8_t* source, std::size_t stride,
                                                      std::size_t values, std::uint32_t first, std::uint32_t count,
                                                      const float* weights, float* row) {
    std::size_t k = 0;
    for (; k + 32 <= values; k += 32) {
        __m256 acc0 = _mm256_setzero_ps();
        __m256 acc1 = _mm256_setzero_ps();
        __m256 acc2 = _mm256_setzero_ps();
        __m256 acc3 = _mm256_setzero_ps();
        for (std::uint32_t t = 0; t < count; ++t) {
            const __m256 w = _mm256_set1_ps(weights[t]);
            const std::uint8_t* p = source + (first + t) * stride + k;
            const __m128i bytes0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i bytes1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            const __m256 v0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes0));
            const __m256 v1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes0, 8)));
            const __m256 v2 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes1));
            const __m256 v3 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes1, 8)));
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(w, v0));
            acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(w, v1));
            acc2 = _mm256_add_ps(acc2, _mm256_mul_ps(w, v2));
            acc3 = _mm256_add_ps(acc3, _mm256_mul_ps(w, v3));
        }
        _mm256_storeu_ps(row + k, acc0);
        _mm256_storeu_ps(row + k + 8, acc1);
        _mm256_storeu_ps(row + k + 16, acc2);
        _mm256_storeu_ps(row + k + 24, acc3);
    }
    column_pass_plain(source, stride, k, values, first, count, weights, row);
}

// Two output pixels a step, one in each half of the register. TAPS > 0 fixes the tap
// count at compile time for the common reductions; 0 reads it from the axis.
template <std::size_t TAPS>
__attribute__((target("avx2"))) void row_pass_avx2(const float* row, const PaddedAxis& axis, std::uint8_t* out) {
    const std::size_t m = axis.first.size();
    const std::size_t taps = TAPS > 0 ? TAPS : axis.taps;
    const float* weights = axis.weights4.data();
    std::size_t o = 0;
    for (; o + 2 <= m; o += 2) {
        const float* a = row + static_cast<std::size_t>(axis.first[o]) * 4;
        const float* b = row + static_cast<std::size_t>(axis.first[o + 1]) * 4;
        const float* w = weights + o * taps * 4;
        __m256 acc = _mm256_setzero_ps();
        for (std::size_t t = 0; t < taps; ++t) {
            const __m256 v = _mm256_loadu2_m128(b + t * 4, a + t * 4);
            acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(w + t * 8), v));
        }
        acc = _mm256_min_ps(_mm256_max_ps(acc, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
        __m256i whole = _mm256_cvttps_epi32(acc);
        const __m256 fraction = _mm256_sub_ps(acc, _mm256_cvtepi32_ps(whole));
        whole = _mm256_sub_epi32(whole, _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o * 4), _mm_packus_epi16(words, words));
    }
    if (o < m) {
        const float* src = row + static_cast<std::size_t>(axis.first[o]) * 4;
        __m128 acc = _mm_setzero_ps();
        for (std::size_t t = 0; t < taps; ++t) {
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(weights + axis.at(o, t)), _mm_loadu_ps(src + t * 4)));
        }
        const __m128i whole = round_pixel_sse2(acc);
        const int pixel = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(whole, whole), whole));
        std::memcpy(out + o * 4, &pixel, 4);
    }
}

using RowPass = void (*)(const float*, const PaddedAxis&, std::uint8_t*);

RowPass pick_row_pass_avx2(std::uint32_t taps) {
    switch (taps) {
        case 2: return row_pass_avx2<2>;
        case 3: return row_pass_avx2<3>;
        case 4: return row_pass_avx2<4>;
        case 5: return row_pass_avx2<5>;
        case 6: return row_pass_avx2<6>;
        default: return row_pass_avx2<0>;
    }
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Threads for one picture: a frame of a large window takes tens of milliseconds on one
// core, a small picture is not worth a thread.
std::uint32_t band_count(base::ImageView source, std::uint32_t new_width, std::uint32_t new_height) {
    constexpr std::uint64_t kWorkPerBand = 512 * 1024;  // source samples read per output row, summed
    constexpr std::uint32_t kMaxBands = 4;
    const std::uint64_t work = (std::uint64_t{source.width} + new_width) * source.height;
    const std::uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    const auto by_work = static_cast<std::uint32_t>(std::min<std::uint64_t>(work / kWorkPerBand, kMaxBands));
    return std::clamp<std::uint32_t>(std::min({by_work, cores, new_height}), 1, kMaxBands);
}

}  // namespace

namespace detail {

std::vector<Kernel> available_kernels() {
    std::vector<Kernel> kernels{Kernel::plain};
#if defined(__SSE2__)
    kernels.push_back(Kernel::sse2);
#endif
#if defined(DORVI_RESAMPLE_AVX2)
    if (have_avx2()) kernels.push_back(Kernel::avx2);
#endif
    return kernels;
}

base::Image resize_triangle_with(Kernel kernel, base::ImageView source, std::uint32_t new_width, std::uint32_t new_height) {
    base::Image result(new_width, new_height);
    if (new_width == 0 || new_height == 0 || source.width == 0 || source.height == 0) return result;

    const Axis columns = make_axis(source.height, new_height);
    const Axis rows = make_axis(source.width, new_width);
    const PaddedAxis padded_rows = pad(rows, source.width);
#if defined(DORVI_RESAMPLE_AVX2)
    const RowPass row_pass_wide = pick_row_pass_avx2(padded_rows.taps);
#endif

    // The passes are fused row by row: one intermediate row of floats stays in cache
    // instead of a whole intermediate picture. Output rows depend on nothing but the
    // source, so bands of them go to threads of their own and give the same bytes.
    const std::size_t stride = static_cast<std::size_t>(source.width) * 4;
    const std::size_t out_stride = static_cast<std::size_t>(new_width) * 4;
    auto band = [&](std::uint32_t from, std::uint32_t to) {
        std::vector<float> row(stride);
        for (std::uint32_t y = from; y < to; ++y) {
            const std::uint32_t first = columns.first[y];
            const std::uint32_t count = columns.count[y];
            const float* weights = columns.weights.data() + columns.offset[y];
            std::uint8_t* out = result.rgba.data() + y * out_stride;
            switch (kernel) {
#if defined(DORVI_RESAMPLE_AVX2)
                case Kernel::avx2:
                    column_pass_avx2(source.rgba, stride, stride, first, count, weights, row.data());
                    row_pass_wide(row.data(), padded_rows, out);
                    break;
#endif
#if defined(__SSE2__)
                case Kernel::sse2:
                    column_pass_sse2(source.rgba, stride, stride, first, count, weights, row.data());
                    row_pass_sse2(row.data(), padded_rows, out);
                    break;
#endif
                default:
                    column_pass_plain(source.rgba, stride, 0, stride, first, count, weights, row.data());
                    row_pass_plain(row.data(), rows, 0, out);
                    break;
            }
        }
    };
    const std::uint32_t bands = band_count(source, new_width, new_height);
    {
        std::vector<std::jthread> helpers;
        std::uint32_t from = new_height / bands;
        for (std::uint32_t b = 1; b < bands; ++b) {
            const std::uint32_t to = b + 1 == bands ? new_height : new_height * (b + 1) / bands;
            try {
                helpers.emplace_back(band, from, to);
            } catch (const std::system_error&) {
                band(from, to);  // no thread to be had: this one does the band
            }
            from = to;
        }
        band(0, new_height / bands);
    }  // the helpers are joined here
    return result;
}

}  // namespace detail

base::Image resize_triangle(base::ImageView source, std::uint32_t new_width, std::uint32_t new_height) {
    static const detail::Kernel best = detail::available_kernels().back();
    return detail::resize_triangle_with(best, source, new_width, new_height);
}

}  // namespace capture
