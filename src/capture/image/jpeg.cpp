#include "capture/image/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace capture {

namespace {

// libjpeg reports errors through error_exit, which must not return. We leave through
// longjmp back into encode_into; only C frames and trivially destructible locals lie
// between the two.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings would go to stderr; the program writes no log.
void on_output_message(j_common_ptr) {}

// Destination that grows a std::vector as the encoder appends to it.
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;
    std::size_t initial;
};

bool grow(VectorDestination* dest, std::size_t new_size) noexcept {
    try {
        dest->out->resize(new_size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void init_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    if (!grow(dest, dest->initial)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->pub.next_output_byte = dest->out->data();
    dest->pub.free_in_buffer = dest->out->size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
    // Called only when the whole buffer is full.
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    const std::size_t used = dest->out->size();
    if (!grow(dest, used * 2)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

bool encode_into(base::ImageView picture, int quality, std::vector<std::uint8_t>& out, std::string& error) {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    VectorDestination dest{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error_exit;
    err.pub.output_message = on_output_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        error.assign(err.message);
        return false;
    }
    jpeg_create_compress(&cinfo);

    dest.pub.init_destination = init_destination;
    dest.pub.empty_output_buffer = empty_output_buffer;
    dest.pub.term_destination = term_destination;
    dest.out = &out;
    // A rough guess at the compressed size keeps regrowth rare.
    dest.initial = std::max<std::size_t>(4096, static_cast<std::size_t>(picture.width) * picture.height / 4);
    cinfo.dest = &dest.pub;

    cinfo.image_width = picture.width;
    cinfo.image_height = picture.height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);  // YCbCr, Annex K Huffman tables, no restarts, JFIF marker
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.write_Adobe_marker = FALSE;
    cinfo.optimize_coding = FALSE;
    cinfo.arith_code = FALSE;
    cinfo.restart_interval = 0;
    cinfo.restart_in_rows = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);

    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
    constexpr JDIMENSION kBatch = 16;
    JSAMPROW rows[kBatch];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION first = cinfo.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(kBatch, cinfo.image_height - first);
        for (JDIMENSION i = 0; i < count; ++i) {
            // libjpeg takes non-const rows but only reads them.
            rows[i] = const_cast<JSAMPLE*>(picture.rgba + (first + i) * stride);
        }
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> encode_jpeg(base::ImageView picture, int quality) {
    std::vector<std::uint8_t> out;
    std::string error;
    if (!encode_into(picture, quality, out, error)) return base::err(std::move(error));
    return out;
}

}  // namespace capture
