/*
 * Inspects JPEG output without the encoder's library. parse walks the marker segments from SOI to
 * SOS, then scans the entropy-coded data and requires EOI as the last two bytes. decode_with_djpeg
 * writes the bytes to a temporary file and reads back the binary PPM that the DORVI_DJPEG program
 * prints.
 */
#include "jpeg_inspect.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace testing_jpeg {

Parsed parse(const std::vector<std::uint8_t>& f) {
    Parsed out;
    std::size_t i = 0;
    // Records the reason with the offset i at the moment of failure, and returns the segments
    // collected up to then.
    auto fail = [&](std::string why) {
        out.error = std::move(why) + " at " + std::to_string(i);
        return out;
    };
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return fail("no SOI");
    out.segments.push_back({0xD8, {}});
    i = 2;
    // A segment header needs four bytes. Its length counts itself, so a length of 16 at offset i
    // gives payload f[i+4, i+18) and the next marker at i + 18.
    while (i + 4 <= f.size()) {
        if (f[i] != 0xFF) return fail("expected a marker");
        const std::uint8_t marker = f[i + 1];
        if (marker == 0xD9) return fail("EOI before SOS");
        const std::size_t length = (std::size_t{f[i + 2]} << 8) | f[i + 3];
        if (length < 2 || i + 2 + length > f.size()) return fail("bad length");
        out.segments.push_back({marker, std::vector<std::uint8_t>(f.begin() + i + 4, f.begin() + i + 2 + length)});
        i += 2 + length;
        // Only SOS is followed by entropy-coded data.
        if (marker != 0xDA) continue;
        // Entropy-coded data: runs to the next marker that is not stuffing.
        const std::size_t start = i;
        while (i + 1 < f.size()) {
            // 0xFF 0x00 is stuffing; any other 0xFF pair except EOI is flagged as a marker inside
            // the scan.
            if (f[i] == 0xFF && f[i + 1] != 0x00) {
                if (f[i + 1] == 0xD9) break;
                out.entropy_has_markers = true;
            }
            ++i;
        }
        out.entropy_bytes = i - start;
        // The first EOI after the scan must be exactly the last two bytes of the file.
        if (i + 2 != f.size() || f[i] != 0xFF || f[i + 1] != 0xD9) return fail("EOI not at the end");
        out.segments.push_back({0xD9, {}});
        return out;
    }
    return fail("truncated");
}

// The program is treated as absent when the DORVI_DJPEG string is empty or contains "NOTFOUND".
bool have_djpeg() { return std::string(DORVI_DJPEG).find("NOTFOUND") == std::string::npos && *DORVI_DJPEG; }

std::optional<Decoded> decode_with_djpeg(const std::vector<std::uint8_t>& file) {
    if (!have_djpeg()) return std::nullopt;
    // mkstemp replaces the Xs and creates the file, so the name is unique.
    char path[] = "/tmp/dorvi-jpeg-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return std::nullopt;
    const bool written = write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
    close(fd);
    std::optional<Decoded> result;
    if (written) {
        const std::string command = std::string(DORVI_DJPEG) + " -pnm " + path + " 2>/dev/null";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        unsigned w = 0, h = 0, maxval = 0;
        // Only a P6 header with maxval 255 is accepted, which gives one byte per channel.
        if (pipe && std::fscanf(pipe.get(), "P6 %u %u %u", &w, &h, &maxval) == 3 && maxval == 255) {
            std::fgetc(pipe.get());  // the single white-space byte after the header
            Decoded d{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
            // The result is kept only when all width × height × 3 pixel bytes were read.
            if (std::fread(d.rgb.data(), 1, d.rgb.size(), pipe.get()) == d.rgb.size()) result = std::move(d);
        }
    }
    // The temporary file is removed whether or not decoding succeeded.
    unlink(path);
    return result;
}

}  // namespace testing_jpeg
