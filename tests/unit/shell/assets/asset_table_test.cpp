/*
 * Tests the embedded asset table: exact, case-sensitive lookup by key that hands back decompressed
 * Brotli bytes, the listing of stored streams, the CSP hashes a page gets, and how resolve_asset
 * falls back from a requested path to a stored key. Tables come from dorvi::embedded_assets(),
 * whose one page is compared with the built file named by DORVI_DIST_INDEX, or are built in the
 * test from streams made by compress(). FixtureStore wraps such a table in an EmbeddedAssets so
 * that each fallback step of resolve_asset can be traced.
 */
#include "shell/assets/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "config/context.h"

namespace {

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A file that cannot be opened yields an empty string, which is why callers assert that the result
// is not empty.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> compress(std::string_view data) {
    // BrotliEncoderMaxCompressedSize gives the worst case for this input, so the single call below
    // cannot run out of room.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
    std::size_t size = out.size();
    // size goes in as the capacity of out and comes back as the length actually written.
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()));
    // Shrinks the buffer to the written length; get_asset rejects trailing bytes after a stream,
    // so leaving the slack in place would make the stream fail.
    out.resize(size);
    return out;
}

TEST(ConfigAssets, PlaceholderPageDecompressesByteForByte) {
    shell::AssetTable table = dorvi::embedded_assets();
    auto page = shell::get_asset(table, "/index.html");
    ASSERT_TRUE(page);
    const std::string expected = read_file(DORVI_DIST_INDEX);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(text(*page), expected);

    // Two lines, each ended by CR LF; the second is the visible text.
    const std::string body = text(*page);
    // The split depends on "\r\n": with "\n" line ends this find returns npos and the test stops
    // here.
    auto first_end = body.find("\r\n");
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_TRUE(body.starts_with("<!--"));
    EXPECT_NE(body.find("app.windows[0].url"), std::string::npos);
    // first_end + 2 skips both the CR and the LF, so what remains is exactly the second line
    // together with its own line end.
    EXPECT_EQ(body.substr(first_end + 2), "<html><body><p>Loading Dorvi...</p></body></html>\r\n");
}

TEST(ConfigAssets, LookupIsExactAndCaseSensitive) {
    shell::AssetTable table = dorvi::embedded_assets();
    for (const char* key : {"/INDEX.HTML", "/Index.html", "index.html", "/index.htm", "/index.html/", "",
                            "/", "//index.html"}) {
        EXPECT_FALSE(shell::get_asset(table, key)) << key;
    }
}

TEST(ConfigAssets, ListsStoredBytesAndNoCspHashes) {
    shell::AssetTable table = dorvi::embedded_assets();
    auto assets = shell::list_assets(table);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0].key, "/index.html");
    // The listing gives the stored stream, not the page.
    EXPECT_NE(assets[0].bytes.size(), read_file(DORVI_DIST_INDEX).size());
    for (const char* key : {"/index.html", "/", "/other.html", ""}) {
        EXPECT_TRUE(shell::asset_csp_hashes(table, key).empty()) << key;
    }
}

TEST(ConfigAssets, CspHashesAreGlobalThenThePagesOwn) {
    static const shell::CspHash global[] = {{shell::CspHashKind::Script, "'sha256-g'"}};
    static const shell::CspHash page[] = {{shell::CspHashKind::Style, "'sha256-p'"}};
    static const shell::PageCspHashes pages[] = {{"/a.html", page}};
    // The aggregate order is assets, then hashes for every page, then hashes per page; this table
    // holds no assets because CSP lookup works without them.
    shell::AssetTable table{{}, global, pages};
    EXPECT_EQ(shell::asset_csp_hashes(table, "/a.html"),
              (std::vector<shell::CspHash>{global[0], page[0]}));
    // A key with no entry of its own still gets the global hashes.
    EXPECT_EQ(shell::asset_csp_hashes(table, "/b.html"), (std::vector<shell::CspHash>{global[0]}));
}

TEST(ConfigAssets, CorruptStreamIsAbsentNotACrash) {
    const std::vector<std::uint8_t> good = compress("hello");
    // cut drops the last byte so the stream ends early; trailing adds one byte after a complete
    // stream; garbage is no valid stream at all.
    const std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    const shell::Asset assets[] = {{"/good", good}, {"/cut", cut}, {"/trailing", trailing}, {"/garbage", garbage}};
    shell::AssetTable table{assets, {}, {}};
    ASSERT_TRUE(shell::get_asset(table, "/good"));
    EXPECT_EQ(text(*shell::get_asset(table, "/good")), "hello");
    // All three must come back absent rather than partial data, so a damaged stream never reaches
    // a page.
    for (const char* key : {"/cut", "/trailing", "/garbage"}) EXPECT_FALSE(shell::get_asset(table, key)) << key;
}

TEST(ConfigAssets, AssetKeyPrefixesEveryComponent) {
    const std::map<std::string, std::string> cases = {
        {"index.html", "/index.html"},
        {"a/b.html", "/a/b.html"},
        {"a//b/./c", "/a/b/c"},
        {"a/../b", "/a/../b"},  // no file system behind the keys: ".." is only text
    };
    // Traced: "a//b/./c" loses its empty and "." components and gains a leading "/", giving
    // "/a/b/c".
    for (const auto& [path, key] : cases) EXPECT_EQ(shell::asset_key(path), key) << path;
}

// A store of several pages, to show the order of the fallbacks.
class FixtureStore {
public:
    FixtureStore() {
        // Each page's content is "page " plus its own key, so a test can see from the bytes alone
        // which key was served.
        for (const char* key : {"/index.html", "/about.html", "/about", "/docs/index.html", "/docs.html"})
            streams_.emplace(key, compress(std::string("page ") + key));
        for (const auto& [key, bytes] : streams_) entries_.push_back({key, bytes});
        store_ = std::make_unique<shell::EmbeddedAssets>(shell::AssetTable{entries_, {}, {}});
    }
    const shell::AssetStore& store() const { return *store_; }

private:
    // Members are destroyed in reverse order, so store_ goes first, then entries_, then streams_.
    std::map<std::string, std::vector<std::uint8_t>> streams_;
    std::vector<shell::Asset> entries_;
    std::unique_ptr<shell::EmbeddedAssets> store_;
};

TEST(ConfigAssets, ResolvesRequestedPathsWithFallbacks) {
    FixtureStore fixture;
    const std::map<std::string, std::string> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/about", "/about"},                // an exact key wins over "about.html"
        {"/about/", "/about"},               // one trailing "/" is dropped
        {"/docs", "/docs.html"},             // ".html" is tried before "/index.html"
        {"/docs/", "/docs.html"},
        {"/docs/index", "/docs/index.html"},
        {"/missing", "/index.html"},         // finally the index page
        {"/deep/missing/path", "/index.html"},
    };
    for (const auto& [path, key] : cases) {
        auto found = shell::resolve_asset(fixture.store(), path);
        ASSERT_TRUE(found) << path;
        EXPECT_EQ(found->key, key) << path;
        // Comparing the bytes too shows the stream found was decompressed, not only that the right
        // key was picked.
        EXPECT_EQ(text(found->bytes), "page " + key) << path;
    }
}

TEST(ConfigAssets, ProgramPageServesEveryPath) {
    shell::EmbeddedAssets store(dorvi::embedded_assets());
    const std::string page = read_file(DORVI_DIST_INDEX);
    for (const char* path : {"/", "/index.html", "/settings", "/a/b/", "/index"}) {
        auto found = shell::resolve_asset(store, path);
        ASSERT_TRUE(found) << path;
        // The program table holds only "/index.html", so every path, "/index" included, ends at
        // that page.
        EXPECT_EQ(found->key, "/index.html");
        EXPECT_EQ(text(found->bytes), page);
    }
}

TEST(ConfigAssets, EmptyStoreResolvesNothing) {
    shell::EmbeddedAssets store(shell::AssetTable{});
    // Even the last fallback, "/index.html", is missing, so nothing is found.
    EXPECT_FALSE(shell::resolve_asset(store, "/"));
}

}  // namespace
