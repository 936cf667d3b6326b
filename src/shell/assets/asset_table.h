#pragma once
// The program's own content, compiled in: asset key ("/index.html") to a Brotli
// stream, and the content-security hashes its pages need. Everything refers to
// static data; copying a table copies three views.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Asset {
    std::string_view key;                // begins with "/"
    std::span<const std::uint8_t> bytes;  // a Brotli stream (RFC 7932)
};

enum class CspHashKind { Script, Style };

struct CspHash {
    CspHashKind kind;
    std::string_view hash;  // e.g. "'sha256-...'"
    friend bool operator==(const CspHash&, const CspHash&) = default;
};

struct PageCspHashes {
    std::string_view key;
    std::span<const CspHash> hashes;
};

// Keys are matched exactly, byte by byte; the tables are small, so lookups scan them.
struct AssetTable {
    std::span<const Asset> assets_by_path;
    std::span<const CspHash> global_csp_hashes;
    std::span<const PageCspHashes> page_csp_hashes;
};

// The asset's bytes, decompressed on every call; absent when no key matches exactly
// (or, which a sound build never gives, when the stored stream is corrupt).
std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& table, std::string_view key);
// Every entry with its stored (compressed) bytes.
std::vector<Asset> list_assets(const AssetTable& table);
// The global hashes, then the page's own.
std::vector<CspHash> asset_csp_hashes(const AssetTable& table, std::string_view key);

// What the context owns: an asset store with its operations.
class AssetStore {
public:
    virtual ~AssetStore() = default;
    // Called by the shell before it serves content; stores that need no preparation ignore it.
    virtual void setup() = 0;
    virtual std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) const = 0;
    virtual std::vector<Asset> list_assets() const = 0;
    virtual std::vector<CspHash> asset_csp_hashes(std::string_view key) const = 0;
};

// The store over a compiled-in table; it keeps its own copy of the table.
class EmbeddedAssets final : public AssetStore {
public:
    explicit EmbeddedAssets(const AssetTable& table) : table_(table) {}
    void setup() override {}
    std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) const override {
        return shell::get_asset(table_, key);
    }
    std::vector<Asset> list_assets() const override { return shell::list_assets(table_); }
    std::vector<CspHash> asset_csp_hashes(std::string_view key) const override {
        return shell::asset_csp_hashes(table_, key);
    }
    const AssetTable& table() const { return table_; }

private:
    AssetTable table_;
};

// The asset key of a relative content path: each component preceded by "/"
// ("a/b.html" gives "/a/b.html"); empty and "." components are dropped.
std::string asset_key(std::string_view path);

struct ResolvedAsset {
    std::string key;  // the key that was found
    std::vector<std::uint8_t> bytes;
};

// How the shell serves a requested path: one trailing "/" and then the leading "/"
// dropped, "index.html" for an empty path; on a miss the path with ".html", then with
// "/index.html" appended, then "index.html" itself.
std::optional<ResolvedAsset> resolve_asset(const AssetStore& store, std::string_view path);

}  // namespace shell
