#pragma once
// The update manifest the endpoint serves, in either usual form:
//   {"version", "notes"?, "pub_date"?, "url", "signature"}                 one download for all
//   {"version", "notes"?, "pub_date"?, "platforms": {"linux-x86_64": {"url", "signature"}}}
// "signature" is the base64 of the whole minisign signature file of the download.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/context/version.h"

namespace shell::updater {

// Largest manifest accepted; real ones are a few kilobytes.
inline constexpr std::size_t kMaxManifestSize = 1024 * 1024;

struct UpdateManifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339, as served
    std::string url;
    std::string signature;
    nlohmann::json raw;  // the whole manifest
};

// This build's platform key: "linux-" + the processor architecture ("linux-x86_64").
std::string_view current_target();

// The manifest for `target`. Errors name what is wrong with it.
base::Result<UpdateManifest> parse_manifest(std::string_view text, std::string_view target = current_target());

// "2024-05-01T12:00:00Z", with optional fractions of a second and a numeric offset.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace shell::updater
