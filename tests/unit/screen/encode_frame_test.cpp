/*
 * Checks encode_frame, which scales a picture down to a width limit and encodes it as JPEG. The
 * tests confirm the output size from the result's fields and from the JPEG's SOF0 header, compare
 * each segment with what baseline JFIF and the scaled standard tables should give, and decode the
 * result with the independent djpeg when it is installed. pattern and solid build test pictures,
 * and sof_size reads back the width and height stored in a parsed file. scaled_table and natural
 * turn the quantisation tables into the same row-by-row order, so the expected and the encoded
 * values can be compared element by element.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/image/jpeg.h"
#include "jpeg_inspect.h"
#include "screen/encode_frame.h"

namespace screen {
namespace {

using testing_jpeg::parse;
using testing_jpeg::Parsed;

base::Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    base::Image image(w, h);
    // Each pixel is four bytes, so the loop advances four bytes at a time and copies all four
    // channels.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        for (int c = 0; c < 4; ++c) image.rgba[i + c] = rgba[c];
    }
    return image;
}

// A picture with some structure, so that scaling and encoding have work to do.
base::Image pattern(std::uint32_t w, std::uint32_t h) {
    base::Image image(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &image.rgba[(std::size_t{y} * w + x) * 4];
            // Channels are made from the coordinates and wrap at 256 when cast to 8 bits; alpha
            // stays opaque.
            p[0] = static_cast<std::uint8_t>(x * 7 + y);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xff);
            p[3] = 255;
        }
    }
    return image;
}

std::pair<std::uint32_t, std::uint32_t> sof_size(const Parsed& parsed) {
    for (const auto& s : parsed.segments) {
        // SOF0's payload holds the precision byte, then the height, then the width, each in two
        // big-endian bytes; the pair is returned as width first.
        if (s.marker == 0xC0 && s.payload.size() >= 5) {
            return {(std::uint32_t{s.payload[3]} << 8) | s.payload[4], (std::uint32_t{s.payload[1]} << 8) | s.payload[2]};
        }
    }
    return {0, 0};
}

struct SizeCase {
    std::uint32_t width, height, limit;
    std::uint32_t out_width, out_height;
};

TEST(EncodeFrame, ScalesOnlyWhatIsWiderThanTheLimit) {
    const std::vector<SizeCase> cases = {
        {1280, 720, 1280, 1280, 720},  // exactly the limit: not scaled
        {1281, 720, 1280, 1280, 719},  // 719.44 rounded down
        {1366, 768, 320, 320, 179},    // 179.9 rounded down, not to the nearest
        {1920, 1080, 320, 320, 180},
        {4000, 3, 320, 320, 1},        // 0.24 raised to one row
        {321, 1, 320, 320, 1},
        {500, 5000, 1280, 500, 5000},  // never enlarged, however tall
        {1, 1, 320, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " limit " + std::to_string(c.limit));
        const auto result = encode_frame(pattern(c.width, c.height), c.limit, 55);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->width, c.out_width);
        EXPECT_EQ(result->height, c.out_height);
        const Parsed parsed = parse(result->jpeg);
        ASSERT_EQ(parsed.error, "");
        // The size in the result fields must also be the size written into the file.
        EXPECT_EQ(sof_size(parsed), std::make_pair(c.out_width, c.out_height));
    }
}

TEST(EncodeFrame, PictureThatFitsIsEncodedAsItIs) {
    const auto picture = pattern(640, 360);
    const auto framed = encode_frame(picture, 640, 55);
    const auto direct = capture::encode_jpeg(picture, 55);
    ASSERT_TRUE(framed.ok() && direct.ok());
    // A picture no wider than the limit produces the same bytes as encoding it directly.
    EXPECT_EQ(framed->jpeg, *direct);
}

TEST(EncodeFrame, EmptyPictureIsRefusedBeforeAnyWork) {
    // No pixel storage at all: nothing may be read.
    for (const auto& [w, h] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 720}, {1280, 0}, {0, 0}}) {
        for (const std::uint32_t limit : {1u, 320u, 1280u}) {
            // A null pixel pointer with a zero side must be refused for every limit, before any
            // pixel is read.
            const auto result = encode_frame(base::ImageView{nullptr, w, h}, limit, 55);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "пустой кадр");
            // 21 bytes fixes the UTF-8 encoding of the error text.
            EXPECT_EQ(result.error().size(), 21u);
        }
    }
}

// One pixel wide: the height alone is past the encoder's limit.
TEST(EncodeFrame, TooTallPictureFailsWithTheEncodersText) {
    // The picture is one pixel wide, so the scale limit never applies and the height reaches the
    // encoder unchanged.
    const auto tall = solid(1, 65501, {10, 20, 30, 255});
    const auto result = encode_frame(tall, 320, 55);
    ASSERT_FALSE(result.ok());
    // An encoder failure is passed on with a "JPEG: " prefix and a text of its own after it.
    EXPECT_EQ(result.error().rfind("JPEG: ", 0), 0u) << result.error();
    EXPECT_GT(result.error().size(), 6u);

    // The largest height the encoder library takes.
    const auto tallest = encode_frame(solid(1, 65500, {10, 20, 30, 255}), 320, 55);
    ASSERT_TRUE(tallest.ok()) << tallest.error();
    EXPECT_EQ(tallest->height, 65500u);
}

TEST(EncodeFrame, QualityOutsideTheScaleIsHeldToIt) {
    const auto picture = pattern(64, 48);
    const auto at = [&](std::uint8_t q) { return encode_frame(picture, 320, q).value().jpeg; };
    // Quality is held to 1..100: 0 encodes like 1, and 101 or 255 encode like 100. The two
    // qualities 55 and 62 give different output.
    EXPECT_EQ(at(0), at(1));
    EXPECT_EQ(at(101), at(100));
    EXPECT_EQ(at(255), at(100));
    EXPECT_NE(at(55), at(62));
}

// --- The JPEG's form, checked segment by segment. ---

constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The IJG rule, in natural (row by row) order.
std::array<int, 64> scaled_table(const std::array<int, 64>& base, int quality) {
    // For quality 55, scale is 200 - 110 = 90, so a base value of 16 becomes (16 * 90 + 50) / 100
    // = 14. For quality 1, scale is 5000, and values are clamped to 255.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::array<int, 64> out{};
    for (int i = 0; i < 64; ++i) out[i] = std::clamp((base[i] * scale + 50) / 100, 1, 255);
    return out;
}

// A DQT payload (one 8-bit table) in natural order.
std::array<int, 64> natural(const std::vector<std::uint8_t>& dqt) {
    std::array<int, 64> out{};
    // DQT stores its 64 values in zigzag order after the precision and id byte; kZigzag gives each
    // position's natural index.
    for (int k = 0; k < 64; ++k) out[kZigzag[k]] = dqt[1 + k];
    return out;
}

// at() fails loudly on a missing segment instead of reading past the end of the list.
std::vector<std::uint8_t> payload_of(const Parsed& parsed, std::size_t index) { return parsed.segments.at(index).payload; }

TEST(JpegForm, BaselineJfif444WithStandardTables) {
    // Quality 1 and 100 cover the two ends of the clamp, and 55 and 62 the two qualities in use.
    for (const int quality : {55, 62, 100, 1}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        const auto result = encode_frame(pattern(37, 21), 320, static_cast<std::uint8_t>(quality));
        ASSERT_TRUE(result.ok());
        const Parsed p = parse(result->jpeg);
        ASSERT_EQ(p.error, "");
        std::vector<std::uint8_t> markers;
        for (const auto& s : p.segments) markers.push_back(s.marker);
        // SOI APP0 DQT DQT SOF0 DHT DHT DHT DHT SOS EOI, and nothing else.
        ASSERT_EQ(markers, (std::vector<std::uint8_t>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
        // Entropy data must not contain unescaped markers, and it must not be empty.
        EXPECT_FALSE(p.entropy_has_markers);
        EXPECT_GT(p.entropy_bytes, 0u);

        // JFIF 1.02, aspect ratio only, density 1:1, no thumbnail.
        EXPECT_EQ(payload_of(p, 1), (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));

        const auto dqt0 = payload_of(p, 2);
        const auto dqt1 = payload_of(p, 3);
        ASSERT_EQ(dqt0.size(), 65u);
        ASSERT_EQ(dqt1.size(), 65u);
        EXPECT_EQ(dqt0[0], 0x00);  // 8-bit precision, table 0
        EXPECT_EQ(dqt1[0], 0x01);  // 8-bit precision, table 1
        EXPECT_EQ(natural(dqt0), scaled_table(kLuminance, quality));
        EXPECT_EQ(natural(dqt1), scaled_table(kChrominance, quality));

        // 8-bit samples, 21 high, 37 wide, Y/Cb/Cr with ids 1..3, all 1x1, tables 0/1/1.
        EXPECT_EQ(payload_of(p, 4), (std::vector<std::uint8_t>{8, 0, 21, 0, 37, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));

        // One interleaved scan, full spectrum, no successive approximation.
        EXPECT_EQ(payload_of(p, 9), (std::vector<std::uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    }
}

TEST(JpegForm, QuantisationValuesOfTheTwoQualitiesInUse) {
    const auto first_row = [](int quality) {
        const auto p = parse(encode_frame(pattern(16, 16), 320, static_cast<std::uint8_t>(quality)).value().jpeg);
        const auto luma = natural(p.segments.at(2).payload);
        const auto chroma = natural(p.segments.at(3).payload);
        return std::make_pair(std::vector<int>(luma.begin(), luma.begin() + 8), chroma[63]);
    };
    // At 55 the scale is 90, so chroma 99 gives (8910 + 50) / 100 = 89. At 62 the scale is 76, so
    // luma 16 gives 12 and chroma 99 gives 75.
    EXPECT_EQ(first_row(55), std::make_pair(std::vector<int>{14, 10, 9, 14, 22, 36, 46, 55}, 89));
    EXPECT_EQ(first_row(62), std::make_pair(std::vector<int>{12, 8, 8, 12, 18, 30, 39, 46}, 75));
    const auto best = parse(encode_frame(pattern(16, 16), 320, 100).value().jpeg);
    // At quality 100 the scale is 0, so each value clamps up to 1.
    for (int k = 1; k <= 64; ++k) EXPECT_EQ(best.segments.at(2).payload[k], 1);
}

TEST(JpegForm, HuffmanTablesAreTheStandardOnes) {
    const auto p = parse(encode_frame(pattern(16, 16), 320, 55).value().jpeg);
    struct Expected {
        std::uint8_t class_and_id;
        std::vector<std::uint8_t> counts;
        std::vector<std::uint8_t> first_values;
    };
    const std::vector<Expected> expected = {
        {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12}},
        {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21}},
    };
    for (std::size_t t = 0; t < expected.size(); ++t) {
        // The DHT segments sit at indices 5 to 8, in the order of the expected list.
        const auto& dht = p.segments.at(5 + t).payload;
        const auto& e = expected[t];
        ASSERT_GE(dht.size(), 17u);
        EXPECT_EQ(dht[0], e.class_and_id);
        const std::vector<std::uint8_t> counts(dht.begin() + 1, dht.begin() + 17);
        EXPECT_EQ(counts, e.counts);
        std::size_t total = 0;
        for (auto c : counts) total += c;
        // A DHT payload is the class and id byte, 16 length counts, then as many values as the
        // counts add up to.
        EXPECT_EQ(dht.size(), 17 + total);
        EXPECT_EQ(std::vector<std::uint8_t>(dht.begin() + 17, dht.begin() + 17 + static_cast<long>(e.first_values.size())),
                  e.first_values);
    }
}

// --- Decoded by an independent decoder. ---

testing_jpeg::Decoded decode(const std::vector<std::uint8_t>& jpeg) {
    auto decoded = testing_jpeg::decode_with_djpeg(jpeg);
    if (!decoded) ADD_FAILURE() << "djpeg could not decode the picture";
    // If decoding fails, the failure is recorded and an empty result comes back, so the size
    // asserts that follow fail instead of crashing.
    return decoded.value_or(testing_jpeg::Decoded{});
}

void expect_near(const std::uint8_t* rgb, std::array<int, 3> want, int tolerance, const std::string& where) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], want[c], tolerance) << where << " channel " << c;
}

TEST(JpegDecode, TransparentPictureKeepsItsStoredColour) {
    if (!testing_jpeg::have_djpeg()) GTEST_SKIP() << "djpeg is not installed";
    // Alpha 0 is not blended away: the stored colour must come back within 3 per channel.
    const auto result = encode_frame(solid(48, 32, {200, 40, 90, 0}), 320, 55);
    ASSERT_TRUE(result.ok());
    const auto d = decode(result->jpeg);
    ASSERT_EQ(d.width, 48u);
    ASSERT_EQ(d.height, 32u);
    for (std::size_t i = 0; i < d.rgb.size(); i += 3) expect_near(&d.rgb[i], {200, 40, 90}, 3, "pixel " + std::to_string(i / 3));
}

TEST(JpegDecode, ScaledQuadrantsStayInPlace) {
    if (!testing_jpeg::have_djpeg()) GTEST_SKIP() << "djpeg is not installed";
    // Four coloured quadrants of a 1600x900 picture, scaled to 320x180 at frame quality.
    base::Image picture(1600, 900);
    const std::array<std::array<std::uint8_t, 4>, 4> colours = {{{230, 20, 20, 255}, {20, 200, 40, 255}, {30, 40, 220, 255}, {240, 240, 240, 128}}};
    for (std::uint32_t y = 0; y < 900; ++y) {
        for (std::uint32_t x = 0; x < 1600; ++x) {
            // The index picks the quadrant: the lower half adds 2 and the right half adds 1. The
            // fourth colour's alpha of 128 is ignored just like full alpha.
            const auto& c = colours[(y >= 450 ? 2 : 0) + (x >= 800 ? 1 : 0)];
            std::copy(c.begin(), c.end(), &picture.rgba[(std::size_t{y} * 1600 + x) * 4]);
        }
    }
    const auto result = encode_frame(picture, 320, 55);
    ASSERT_TRUE(result.ok());
    const auto d = decode(result->jpeg);
    ASSERT_EQ(d.width, 320u);
    ASSERT_EQ(d.height, 180u);
    // After scaling by 1/5, the quadrants' centres are at x 80 and 240 and y 45 and 135, well away
    // from the edges that blur between quadrants.
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 4> centres = {{{80, 45}, {240, 45}, {80, 135}, {240, 135}}};
    for (std::size_t q = 0; q < 4; ++q) {
        const auto [x, y] = centres[q];
        expect_near(&d.rgb[(std::size_t{y} * 320 + x) * 3], {colours[q][0], colours[q][1], colours[q][2]}, 6,
                    "quadrant " + std::to_string(q));
    }
}

}  // namespace
}  // namespace screen
