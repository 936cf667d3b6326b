/*
 * Carries out the updater's work, independent of the page. It reads the configuration entry, asks
 * the configured endpoints for a newer release, fetches it over https, checks its minisign
 * signature and replaces the target executable. Built-in settings and per-call options are merged
 * into HttpsOptions for each request. check yields a manifest, download turns a manifest into
 * verified bytes, and install takes such bytes and writes them only after confirming they are a
 * native executable.
 */
#include "shell/plugins/updater/updater.h"

#include "shell/plugins/updater/install.h"

namespace shell::updater {

// The pubkey is decoded here only so that a bad key fails at setup; the text itself is kept and
// decoded again on each download.
base::Result<UpdaterConfig> read_updater_config(const nlohmann::json& config) {
    UpdaterConfig out;
    if (config.is_null()) return out;
    if (!config.is_object()) return base::err("the updater's configuration is not an object");
    if (auto it = config.find("endpoints"); it != config.end() && !it->is_null()) {
        if (!it->is_array()) return base::err("the updater's `endpoints` is not a list");
        for (const auto& endpoint : *it) {
            if (!endpoint.is_string()) return base::err("an updater endpoint is not a text");
            out.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    if (auto it = config.find("pubkey"); it != config.end() && !it->is_null()) {
        if (!it->is_string()) return base::err("the updater's `pubkey` is not a text");
        auto key = minisign::decode_public_key(it->get<std::string>());
        if (!key) return base::err("the updater's `pubkey` is not usable: " + key.error());
        out.pubkey = it->get<std::string>();
    }
    // Each unsafe setting passes only when it is absent, null or false; true, or a value of
    // another type such as the text "false", is an error.
    for (const char* unsafe : {"dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts",
                               "dangerousAcceptInvalidHostnames"}) {
        auto it = config.find(unsafe);
        if (it != config.end() && !(it->is_boolean() && !it->get<bool>()) && !it->is_null()) {
            return base::err(std::string("the updater setting `") + unsafe + "` is not supported");
        }
    }
    return out;
}

// A failure to find the running executable is stored rather than returned, so check and download
// still work and only install reports it.
Updater::Updater(UpdaterSettings settings, UpdaterConfig config, Version current_version)
    : settings_(std::move(settings)),
      config_(std::move(config)),
      current_(std::move(current_version)),
      target_(settings_.executable_path ? base::Result<std::filesystem::path>(*settings_.executable_path)
                                        : current_executable()) {}

// Built-in headers come first, then the page's. A per-call timeout overrides the built-in one, and
// with neither set HttpsOptions keeps its own default.
HttpsOptions Updater::https_options(const CheckOptions& options, std::size_t max_size) const {
    HttpsOptions out;
    out.headers = settings_.headers;
    out.headers.insert(out.headers.end(), options.headers.begin(), options.headers.end());
    if (options.timeout) out.timeout = *options.timeout;
    else if (settings_.timeout) out.timeout = *settings_.timeout;
    out.root_certificates = settings_.root_certificates;
    out.max_size = max_size;
    return out;
}

// Endpoints are tried in order. A transport failure moves on to the next one, but a non-https
// endpoint, an unreadable manifest or any readable answer ends the check there. When every
// endpoint fails, the last error is reported.
base::Result<std::optional<UpdateManifest>> Updater::check(const CheckOptions& options) const {
    if (config_.endpoints.empty()) return base::err(kNoEndpointsMessage);
    const HttpsOptions http = https_options(options, kMaxManifestSize);
    std::string last_error;
    for (const auto& endpoint : config_.endpoints) {
        if (!is_https_url(endpoint)) {
            return base::err("the updater endpoint " + endpoint + " does not use https; refusing to fetch it");
        }
        auto response = https_get(endpoint, http);
        if (!response) {
            last_error = std::move(response).error();
            continue;  // the next endpoint may answer
        }
        if (response->status == 204) return std::optional<UpdateManifest>();
        auto manifest = parse_manifest(response->body);
        if (!manifest)
            return base::err("could not read the update manifest from " + endpoint + ": " + manifest.error());
        // Needs strictly greater precedence: with 1.2.0 running, a manifest for 1.2.0 or 1.1.9
        // yields no update.
        if (compare_precedence(manifest->version, current_) != std::strong_ordering::greater) {
            return std::optional<UpdateManifest>();  // never a downgrade, nor the same version again
        }
        return std::optional<UpdateManifest>(std::move(manifest).value());
    }
    return base::err("could not check for an update: " + last_error);
}

base::Result<std::vector<std::uint8_t>> Updater::download(const UpdateManifest& update,
                                                          const TransferObserver* observer,
                                                          const CheckOptions& options) const {
    // The built-in key takes precedence over the configuration's. The key, the signature and the
    // url are all checked before any network traffic.
    const std::optional<std::string>& key_text = settings_.pubkey ? settings_.pubkey : config_.pubkey;
    if (!key_text) return base::err("the updater has no public key to verify updates with");
    auto key = minisign::decode_public_key(*key_text);
    if (!key) return base::err("the updater's public key is not usable: " + key.error());
    auto signature = minisign::decode_signature(update.signature);
    if (!signature) return base::err("the update's signature is not usable: " + signature.error());
    if (!is_https_url(update.url))
        return base::err("the update's address " + update.url + " does not use https; refusing to fetch it");

    auto response = https_get(update.url, https_options(options, kMaxDownloadSize), observer);
    if (!response) return base::err("could not download the update: " + response.error());
    // Verification runs over a copy of the body, and the response's own copy is emptied before
    // verifying.
    std::vector<std::uint8_t> bytes(response->body.begin(), response->body.end());
    response->body.clear();
    auto verified = minisign::verify(*key, *signature, bytes);
    if (!verified) return base::err("the update failed verification: " + verified.error());
    return bytes;
}

// The order matters: a missing target is reported first, and bytes that are not a native
// executable never reach the file.
base::Result<void> Updater::install(std::span<const std::uint8_t> verified) const {
    if (!target_) return base::err(target_.error());
    auto runnable = check_native_executable(verified);
    if (!runnable) return runnable;
    return replace_file_atomically(*target_, verified);
}

// A missing publish date or missing notes become null in the reply.
nlohmann::json update_metadata(std::uint32_t rid, const Version& current, const UpdateManifest& update) {
    return nlohmann::json{
        {"rid", rid},
        {"currentVersion", current.to_string()},
        {"version", update.version.to_string()},
        {"date", update.pub_date ? nlohmann::json(*update.pub_date) : nlohmann::json(nullptr)},
        {"body", update.notes ? nlohmann::json(*update.notes) : nlohmann::json(nullptr)},
        {"rawJson", update.raw},
    };
}

}  // namespace shell::updater
