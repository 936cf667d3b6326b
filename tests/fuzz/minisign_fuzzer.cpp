// libFuzzer entry: the minisign key and signature readers.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::minisign(data, size);
}
