// The engine module's image, carried in the executable (dorvi_engine_image in
// src/lib/CMakeLists.txt), between the hidden symbols dorvi_engine_image and
// dorvi_engine_image_end. A section of its own, aligned to 64 KiB at both ends: the kernel
// maps the pages around a fault in 64 KiB windows, so a launch that never loads the module
// maps none of its pages. Beside it, the image's checksum made by the build.

#ifndef DORVI_ENGINE_IMAGE_FILE
#error "DORVI_ENGINE_IMAGE_FILE names the module file to carry"
#endif
#ifndef DORVI_ENGINE_CHECKSUM_FILE
#error "DORVI_ENGINE_CHECKSUM_FILE names the file that defines the image's checksum"
#endif

#include <cstdint>

#include DORVI_ENGINE_CHECKSUM_FILE

extern "C" __attribute__((visibility("hidden"))) const std::uint32_t dorvi_engine_image_crc32 =
    DORVI_ENGINE_IMAGE_CRC32;

__asm__(".pushsection .dorvi_engine, \"a\", @progbits\n"
        ".balign 65536\n"
        ".globl dorvi_engine_image\n"
        ".hidden dorvi_engine_image\n"
        "dorvi_engine_image:\n"
        ".incbin \"" DORVI_ENGINE_IMAGE_FILE "\"\n"
        ".globl dorvi_engine_image_end\n"
        ".hidden dorvi_engine_image_end\n"
        "dorvi_engine_image_end:\n"
        ".balign 65536\n"
        ".popsection\n");
