#pragma once
// Reading the raw body of an invocation (internal to the shell).

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/core/invoke.h"

namespace shell {

// Deepest nesting of arrays and objects accepted in a JSON body.
inline constexpr std::size_t kMaxPayloadDepth = 128;

// "application/octet-stream" gives raw bytes; anything else is read as JSON (an empty body
// is null). A body that is not JSON, or nests too deep, gives an error text.
base::Result<InvokePayload> parse_invoke_payload(std::string_view content_type, std::string_view body);

}  // namespace shell
