// libFuzzer entry: the update manifest reader.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::update_manifest(data, size);
}
