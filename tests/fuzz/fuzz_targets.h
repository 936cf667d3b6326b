#pragma once
// Bodies of the fuzz targets, shared by the libFuzzer programs and the corpus replay that
// runs with the unit tests.

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The update manifest reader, for this platform's key and another.
int update_manifest(const std::uint8_t* data, std::size_t size);
// The minisign key and signature readers, and verification of whatever they accept.
int minisign(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
