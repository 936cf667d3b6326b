// A build step: writes the CRC-32 of a module image as a definition for engine_image.cpp,
// the value a first start checks the carried image against before it loads it.
//   dorvi_engine_checksum IMAGE OUTPUT

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "lib/engine_checksum.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IMAGE OUTPUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || image.empty()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    const auto checksum = static_cast<unsigned>(dorvi::engine_checksum(image));
    std::fprintf(out, "#define DORVI_ENGINE_IMAGE_CRC32 0x%08xu\n", checksum);
    return std::fclose(out) == 0 ? 0 : 1;
}
