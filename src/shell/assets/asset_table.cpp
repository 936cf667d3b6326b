/*
 * Serves the compiled-in content: finds an asset by exact key, inflates its Brotli stream into a
 * new buffer, merges global and per-page CSP hashes, and maps request paths onto asset keys.
 * resolve_asset works through the AssetStore interface, normalising the path with asset_key and
 * trying fallbacks in a fixed order. Nothing is cached: every lookup scans the tables and
 * decompresses again.
 */
#include "shell/assets/asset_table.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <memory>

namespace shell {

namespace {

struct DecoderFree {
    void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    // Output passes through a 16 KiB stack buffer whose filled part is appended after each call,
    // so a stream of any size grows `out` chunk by chunk.
    std::uint8_t chunk[16384];
    while (true) {
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                              &available_out, &next_out, nullptr);
        // Appended before the result is checked, so the bytes of the final successful call are
        // kept.
        out.insert(out.end(), chunk, next_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the table is not what it should be.
            if (available_in != 0) return std::nullopt;
            return out;
        }
        // The buffer filled up; loop again with an empty one. The whole input was given at once,
        // so needing more input means the stream is cut short.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // an error, or a stream cut short
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& table, std::string_view key) {
    // Linear scan; the first entry with the exact key wins.
    auto it = std::find_if(table.assets_by_path.begin(), table.assets_by_path.end(),
                           [&](const Asset& a) { return a.key == key; });
    if (it == table.assets_by_path.end()) return std::nullopt;
    auto bytes = decompress(it->bytes);
    // Callers see a corrupt stream as absent, the same as a missing key; only the warning with the
    // key tells them apart.
    if (!bytes) g_warning("the embedded asset %.*s is not a valid Brotli stream", int(key.size()), key.data());
    return bytes;
}

std::vector<Asset> list_assets(const AssetTable& table) {
    return {table.assets_by_path.begin(), table.assets_by_path.end()};
}

std::vector<CspHash> asset_csp_hashes(const AssetTable& table, std::string_view key) {
    std::vector<CspHash> hashes(table.global_csp_hashes.begin(), table.global_csp_hashes.end());
    for (const PageCspHashes& page : table.page_csp_hashes) {
        // Only the first page entry with a matching key contributes its hashes.
        if (page.key == key) {
            hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
            break;
        }
    }
    return hashes;
}

std::string asset_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    // The `<=` lets the text after the last slash be handled too; a trailing slash leaves an empty
    // final component that is dropped. Example: "a//./b.html" gives "/a/b.html", and an empty path
    // gives "". Components such as ".." are kept.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            key += '/';
            key += component;
        }
        start = end + 1;
    }
    return key;
}

std::optional<ResolvedAsset> resolve_asset(const AssetStore& store, std::string_view path) {
    // Only one slash is stripped at each end: "//x/" becomes "/x", and asset_key then drops the
    // empty component.
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.starts_with('/')) path.remove_prefix(1);
    std::string base = path.empty() ? std::string("index.html") : std::string(path);

    auto attempt = [&](std::string key) -> std::optional<ResolvedAsset> {
        if (auto bytes = store.get_asset(key)) return ResolvedAsset{std::move(key), std::move(*bytes)};
        return std::nullopt;
    };
    if (auto found = attempt(asset_key(base))) return found;
    // For "about" the keys tried are "/about", "/about.html", "/about/index.html" and
    // "/index.html", so an unknown path falls back to the index page and the result is absent only
    // when that is missing too.
    for (std::string candidate : {base + ".html", base + "/index.html", std::string("index.html")}) {
        g_debug("asset %s not found; trying %s", base.c_str(), candidate.c_str());
        if (auto found = attempt(asset_key(candidate))) return found;
    }
    return std::nullopt;
}

}  // namespace shell
