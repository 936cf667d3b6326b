#pragma once
// Host parsing and serialisation after the URL Standard.

#include <optional>
#include <string>
#include <string_view>

namespace shell::url_detail {

// Parses input (the raw host text, still percent-encoded) to the serialised host;
// nothing on failure. Opaque hosts are those of non-special schemes.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace shell::url_detail
