#pragma once
// Decodes the pictures the program makes with libjpeg, apart from its own encoder, and
// reads back what the file says of its own form.

#include <glib.h>
#include <jpeglib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e_jpeg {

struct DecodedJpeg {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    bool subsampled = false;             // any component sampled other than 1x1
    std::array<int, 8> luma_first_row{};  // first row of quantisation table 0

    std::array<int, 3> at(int x, int y) const {
        const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }
};

// Decodes standard Base64 of one JPEG; nothing when either layer is not valid.
inline std::optional<DecodedJpeg> decode_base64_jpeg(const std::string& base64) {
    gsize length = 0;
    std::unique_ptr<guchar, decltype(&g_free)> jpeg(g_base64_decode(base64.c_str(), &length), &g_free);
    if (!jpeg || length == 0) return std::nullopt;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr) { throw std::runtime_error("bad JPEG"); };
    jpeg_create_decompress(&info);
    DecodedJpeg out;
    try {
        jpeg_mem_src(&info, jpeg.get(), length);
        jpeg_read_header(&info, TRUE);
        for (int c = 0; c < info.num_components; ++c) {
            if (info.comp_info[c].h_samp_factor != 1 || info.comp_info[c].v_samp_factor != 1) out.subsampled = true;
        }
        if (info.quant_tbl_ptrs[0]) {
            for (int i = 0; i < 8; ++i) out.luma_first_row[i] = info.quant_tbl_ptrs[0]->quantval[i];
        }
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        out.width = static_cast<int>(info.output_width);
        out.height = static_cast<int>(info.output_height);
        out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    } catch (const std::exception&) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_destroy_decompress(&info);
    return out;
}

// Decodes a "data:image/jpeg;base64," address; nothing when it is not one.
inline std::optional<DecodedJpeg> decode_jpeg_data_url(const std::string& url) {
    const std::string prefix = "data:image/jpeg;base64,";
    if (!url.starts_with(prefix)) return std::nullopt;
    return decode_base64_jpeg(url.substr(prefix.size()));
}

inline bool near_colour(std::array<int, 3> seen, std::array<int, 3> want, int tolerance = 12) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(seen[i] - want[i]) > tolerance) return false;
    }
    return true;
}

}  // namespace e2e_jpeg
