// Decoding images for the page: real PNG and JPEG files, and what bad input gets.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "shell/commands/images.h"

namespace shell::images {
namespace {

// A file in the given format, made by an independent encoder.
std::vector<std::uint8_t> encode(const base::Image& image, const char* type) {
    // The pixbuf reads image.rgba in place with a row stride of width * 4 and no destroy function,
    // so the image must outlive the pixbuf and is never freed by it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(image.width), static_cast<int>(image.height),
                                                 static_cast<int>(image.width) * 4, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GdkPixbuf* source = pixbuf;
    GdkPixbuf* flat = nullptr;
    if (std::string_view(type) == "jpeg") {
        // JPEG has no alpha.
        flat = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(image.width), static_cast<int>(image.height));
        gdk_pixbuf_fill(flat, 0);
        gdk_pixbuf_composite(pixbuf, flat, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height), 0, 0,
                             1, 1, GDK_INTERP_NEAREST, 255);
        source = flat;
    }
    // GLib allocates the buffer; it is copied out and then released with g_free.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(source, &buffer, &size, type, nullptr, nullptr));
    std::vector<std::uint8_t> out(buffer, buffer + size);
    g_free(buffer);
    // flat exists only in the JPEG path, so it is unreferenced only when it was made.
    if (flat) g_object_unref(flat);
    g_object_unref(pixbuf);
    return out;
}

base::Image gradient(std::uint32_t w, std::uint32_t h) {
    base::Image image{{}, w, h};
    // Pixel (x, y) is {x * 20, y * 30, 77, 100 + x}; for example (2, 1) is {40, 30, 77, 102}. At
    // 7x5 no channel wraps.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            image.rgba.insert(image.rgba.end(), {std::uint8_t(x * 20), std::uint8_t(y * 30), 77, std::uint8_t(100 + x)});
    return image;
}

TEST(Images, PngRoundTripKeepsEveryPixel) {
    const base::Image original = gradient(7, 5);
    auto decoded = decode(encode(original, "png"));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // PNG is lossless, so every channel must match, alpha included, which also shows decode
    // returns unpremultiplied RGBA.
    EXPECT_EQ(*decoded, original);
}

TEST(Images, JpegDecodesToOpaqueRgba) {
    base::Image grey{std::vector<std::uint8_t>(16 * 8 * 4, 128), 16, 8};
    // Index 3 and then every fourth byte is an alpha channel, all set to opaque.
    for (std::size_t i = 3; i < grey.rgba.size(); i += 4) grey.rgba[i] = 255;
    auto decoded = decode(encode(grey, "jpeg"));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, 16u);
    EXPECT_EQ(decoded->height, 8u);
    for (std::size_t i = 0; i < decoded->rgba.size(); i += 4) {
        // JPEG is lossy, so the grey is checked within 3 while alpha must be exactly 255.
        EXPECT_NEAR(decoded->rgba[i], 128, 3);
        EXPECT_EQ(decoded->rgba[i + 3], 255);
    }
}

TEST(Images, BadInputGetsAClearError) {
    auto png = encode(gradient(4, 4), "png");
    // A header that claims 100000 pixels a side is refused before anything is decoded.
    auto huge = png;
    // Bytes 16 to 19 of a PNG are the big-endian width in the IHDR chunk; only the width changes
    // and the height stays 4.
    huge[16] = 0, huge[17] = 0x01, huge[18] = 0x86, huge[19] = 0xa0;
    // 40 bytes keep the 8-byte signature, the 25-byte IHDR chunk, and 7 bytes of the next chunk.
    auto cut = std::vector<std::uint8_t>(png.begin(), png.begin() + 40);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string error_start;
    };
    const Case cases[] = {
        {"empty", {}, "unsupported image format"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "unsupported image format"},
        {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "unsupported image format"},
        {"huge", huge, "the image is larger than 16384 pixels a side"},
        {"cut short", cut, "invalid image: "},
        {"header only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, "invalid image: the header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode(c.bytes);
        ASSERT_FALSE(decoded.ok());
        // rfind with position 0 finds the text only at the start, so this is a starts-with check.
        EXPECT_EQ(decoded.error().rfind(c.error_start, 0), 0u) << decoded.error();
    }
}

TEST(Images, RgbaMustMatchItsSize) {
    // 2 x 3 pixels at 4 bytes each is 24 bytes, which is accepted.
    EXPECT_TRUE(from_rgba(std::vector<std::uint8_t>(2 * 3 * 4), 2, 3).ok());
    EXPECT_EQ(from_rgba(std::vector<std::uint8_t>(5), 2, 3).error(), "the RGBA data holds 5 bytes; 2×3 pixels need 24");
    EXPECT_EQ(from_rgba({}, 0, 3).error(), "an image needs a width and a height above 0");
    // The data is empty and the width is past 16384, so either check rejects it; the test only
    // requires failure.
    EXPECT_FALSE(from_rgba({}, 20000, 1).ok());
}

TEST(Images, FilesAreReadOnlyWhenRegular) {
    // The process id in the name keeps concurrent runs from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() / ("images-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = (dir / "pic.png").string();
    {
        auto png = encode(gradient(3, 2), "png");
        // The temporary stream closes at the end of the block, so the file is complete before
        // load_file reads it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    auto loaded = load_file(file);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, gradient(3, 2));
    EXPECT_EQ(load_file(dir.string()).error(), "cannot read the image `" + dir.string() + "`: not a regular file");
    // /dev/zero is a character device with no end; refusing anything that is not a regular file
    // means it is never read.
    EXPECT_EQ(load_file("/dev/zero").error(), "cannot read the image `/dev/zero`: not a regular file");
    // Only the prefix is fixed; the reason that follows comes from the system.
    EXPECT_EQ(load_file((dir / "missing.png").string()).error().rfind("cannot read the image `", 0), 0u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace shell::images
