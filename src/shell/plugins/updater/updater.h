#pragma once
// The updater's work, apart from the page: reading its settings, looking for an update at
// the configured endpoints, downloading and verifying it, installing it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/context/version.h"
#include "shell/plugins/updater/https.h"
#include "shell/plugins/updater/manifest.h"
#include "shell/plugins/updater/minisign.h"

namespace shell::updater {

inline constexpr const char* kNoEndpointsMessage = "Updater does not have any endpoints set.";
// Largest download accepted (kept in memory until it is verified and installed).
inline constexpr std::size_t kMaxDownloadSize = std::size_t(512) * 1024 * 1024;

// What the program's builder may set; the program itself leaves all of it at the defaults.
struct UpdaterSettings {
    // Replaces the configuration's public key when set (base64 of the key file).
    std::optional<std::string> pubkey;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::chrono::milliseconds> timeout;
    // What install replaces; absent: the running program's executable.
    std::optional<std::filesystem::path> executable_path;
    // Trusted root certificates (PEM) in place of the system's; absent: the system's.
    std::optional<std::filesystem::path> root_certificates;
};

// The configuration's entry for the updater: {"endpoints": [url...], "pubkey": text}.
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::optional<std::string> pubkey;
};

// Null gives an empty configuration. Wrong types, and any of the unsafe settings switched
// on (insecure transport, invalid certificates or host names), are errors.
base::Result<UpdaterConfig> read_updater_config(const nlohmann::json& config);

// Per-call options from the page.
struct CheckOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::chrono::milliseconds> timeout;
};

class Updater {
public:
    Updater(UpdaterSettings settings, UpdaterConfig config, Version current_version);

    const Version& current_version() const { return current_; }

    // The update the first answering endpoint offers when it is newer than the running
    // version; nothing when it is not newer or the endpoint answers 204.
    base::Result<std::optional<UpdateManifest>> check(const CheckOptions& options = {}) const;

    // Downloads the update and verifies it against the public key; the verified bytes.
    base::Result<std::vector<std::uint8_t>> download(const UpdateManifest& update, const TransferObserver* observer,
                                                     const CheckOptions& options = {}) const;

    // Puts verified bytes in place of the installed executable, once they are known to be a
    // program this machine runs (check_native_executable).
    base::Result<void> install(std::span<const std::uint8_t> verified) const;

private:
    HttpsOptions https_options(const CheckOptions& options, std::size_t max_size) const;

    UpdaterSettings settings_;
    UpdaterConfig config_;
    Version current_;
    // What install replaces, settled once when the updater is made.
    base::Result<std::filesystem::path> target_;
};

// The JSON the page receives for an update found by check.
nlohmann::json update_metadata(std::uint32_t rid, const Version& current, const UpdateManifest& update);

}  // namespace shell::updater
