/*
 * Turns encoded bytes, files or raw RGBA into base::Image while bounding the memory used.
 * from_rgba checks the sides, the pixel count and the buffer length. decode identifies the format
 * from the leading bytes and reads the picture size from the header before any pixel decoder runs.
 * load_file stats the path, refuses files that are not regular or are too large, reads the file,
 * then calls decode. Every failure comes back as an error string, and the header checks in decode
 * are the only guard before decode_pixbuf allocates.
 */
#include "shell/commands/images.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/assets/pixbuf_decode.h"

namespace shell::images {
namespace {

// Picks the loader name from the leading bytes only: the full kPng signature, three fixed JPEG
// bytes, or a six-byte ICO pattern whose last two bytes may not both be zero. Input shorter than a
// pattern, or matching none, gives nullptr, which decode reports as unsupported.
const char* loader_type(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() >= sizeof kPng && std::memcmp(b.data(), kPng, sizeof kPng) == 0) return "png";
    if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return "jpeg";
    if (b.size() >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 && (b[4] || b[5])) return "ico";
    return nullptr;
}

// Both sides must be between 1 and kMaxSide, and their product at most kMaxPixels. The product is
// taken only after the side checks pass, so it easily fits in 64 bits. For example, 16384 × 2048 =
// 33,554,432 is exactly kMaxPixels and passes, while 16384 × 2049 fails.
bool within_limits(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

std::string too_large() {
    return "the image is larger than " + std::to_string(kMaxSide) + " pixels a side or " +
           std::to_string(kMaxPixels) + " pixels in all";
}

// Big-endian reads: bytes 0x01 0x02 give 258. The caller must make sure that 2 bytes (be16) or 4
// bytes (be32) are readable at p.
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

// The picture's size from the file's header, read before any decoder allocates pixels
// for it. ICO images are at most 256 pixels a side by their format.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(std::string_view type,
                                                                   std::span<const std::uint8_t> b) {
    if (type == "png") {
        // PNG width and height are big-endian at offsets 16 and 20, and 24 bytes cover both reads.
        if (b.size() < 24) return std::nullopt;
        return std::pair{be32(&b[16]), be32(&b[20])};
    }
    if (type == "jpeg") {
        std::size_t i = 2;
        // Walks the JPEG segments from offset 2. The condition i + 9 <= size keeps every read
        // below, up to b[i + 8], in bounds. A segment that does not start with 0xff ends the walk
        // as damaged.
        while (i + 9 <= b.size()) {
            if (b[i] != 0xff) return std::nullopt;
            const std::uint8_t marker = b[i + 1];
            // A repeated 0xff is padding before the marker byte, so the walk steps one byte and
            // reads again.
            if (marker == 0xff) {
                ++i;
                continue;
            }
            const bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
            // In a frame header the height sits at i + 5 and the width at i + 7. The pair is
            // returned as width, then height, as in the PNG case.
            if (sof) return std::pair{be16(&b[i + 7]), be16(&b[i + 5])};
            // Skips the segment: its stored length counts its own two length bytes, and the 2
            // covers the marker. A stored length of 0 still advances by 2, so the loop always
            // ends.
            i += 2 + be16(&b[i + 2]);
        }
        return std::nullopt;
    }
    return std::pair{256u, 256u};
}

}  // namespace

base::Result<base::Image> from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    if (!within_limits(width, height)) {
        // within_limits also rejects zero sides, so this split gives a zero side its own message.
        if (width == 0 || height == 0) return base::err(std::string("an image needs a width and a height above 0"));
        return base::err(too_large());
    }
    // Four bytes per pixel, computed in 64 bits. A 2 × 3 image needs exactly 24 bytes, and any
    // other length, longer or shorter, is refused.
    const std::uint64_t expected = std::uint64_t{width} * height * 4;
    if (rgba.size() != expected)
        return base::err("the RGBA data holds " + std::to_string(rgba.size()) + " bytes; " + std::to_string(width) +
                         "×" + std::to_string(height) + " pixels need " + std::to_string(expected));
    return base::Image{std::move(rgba), width, height};
}

base::Result<base::Image> decode(std::span<const std::uint8_t> bytes) {
    const char* type = loader_type(bytes);
    if (!type) return base::err(std::string("unsupported image format (PNG, JPEG and ICO are read)"));
    const auto size = header_size(type, bytes);
    if (!size) return base::err(std::string("invalid image: the header is cut short or damaged"));
    // A JPEG may give its height later (0 here); the width alone still bounds it.
    if (size->first > kMaxSide || size->second > kMaxSide ||
        std::uint64_t{size->first} * size->second > kMaxPixels)
        return base::err(too_large());
    if (std::string_view(type) == "jpeg" && size->second == 0)
        return base::err(std::string("invalid image: the height is not given in the header"));
    // decode_pixbuf runs only after the header has passed the limits. pixbuf_to_image then
    // converts the result, and errors from either step get the same prefix.
    auto pixbuf = decode_pixbuf(type, bytes);
    if (!pixbuf) return base::err("invalid image: " + pixbuf.error());
    auto image = pixbuf_to_image(pixbuf.value().get());
    if (!image) return base::err("invalid image: " + image.error());
    return image;
}

base::Result<base::Image> load_file(const std::string& path) {
    // stat comes first so the file type and size are known before opening. The buffer below is
    // sized from st_size.
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return base::err("cannot read the image `" + path + "`: " + std::strerror(errno));
    // A device or a pipe could be endless.
    if (!S_ISREG(st.st_mode)) return base::err("cannot read the image `" + path + "`: not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
        return base::err("cannot read the image `" + path + "`: the file is larger than " +
                         std::to_string(kMaxFileBytes) + " bytes");
    std::ifstream file(path, std::ios::binary);
    if (!file) return base::err("cannot read the image `" + path + "`");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Fewer bytes than st_size means the file shrank between stat and the read.
    if (file.gcount() != static_cast<std::streamsize>(bytes.size()))
        return base::err("cannot read the image `" + path + "`: the file changed while it was read");
    auto image = decode(bytes);
    if (!image) return base::err("cannot read the image `" + path + "`: " + image.error());
    return image;
}

}  // namespace shell::images
