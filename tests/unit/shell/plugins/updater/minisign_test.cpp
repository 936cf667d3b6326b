// minisign verification against keys and signatures the minisign tool made.

#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "minisign_fixture.h"
#include "shell/plugins/updater/minisign.h"

namespace updater_test {
namespace {

namespace ms = shell::minisign;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// getline drops each newline, and join adds one after every line, so a split and rejoin ends with
// a newline.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Flips one bit of the decoded base64 line at byte `index`.
std::string flip_in_line(const std::string& line, std::size_t index) {
    // Decoding, flipping the lowest bit of one byte and re-encoding changes exactly one bit of the
    // content. at() throws if the index is past the decoded length.
    gsize n = 0;
    guchar* raw = g_base64_decode(line.c_str(), &n);
    std::string bytes(reinterpret_cast<char*>(raw), n);
    g_free(raw);
    bytes.at(index) ^= 0x01;
    return base64(bytes);
}

class Minisign : public ::testing::Test {
protected:
    // Key pairs are made once for the whole suite, since each one runs the external tool. Every
    // test shares key_ and other_key_.
    static void SetUpTestSuite() {
        tool_ = std::make_unique<MinisignTool>();
        key_ = tool_->make_key("team");
        other_key_ = tool_->make_key("other");
    }
    static void TearDownTestSuite() { tool_.reset(); }
    static std::unique_ptr<MinisignTool> tool_;
    static std::string key_, other_key_;
};
std::unique_ptr<MinisignTool> Minisign::tool_;
std::string Minisign::key_, Minisign::other_key_;

TEST_F(Minisign, VerifiesWhatTheToolSignedInBothForms) {
    const std::string data = "the new program\n";
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        // Each form is signed by the tool, and the checks below run on the result: the prehashed
        // form by default, the legacy form with -l.
        const std::string sig_text = tool_->sign("team", data, "timestamp:1 file:app", legacy);
        // The decode functions take the base64 of the whole file text, not the parsed lines.
        auto key = ms::decode_public_key(base64(key_));
        auto sig = ms::decode_signature(base64(sig_text));
        ASSERT_TRUE(key) << key.error();
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->algorithm, legacy ? ms::SignatureAlgorithm::Legacy : ms::SignatureAlgorithm::Prehashed);
        EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:app");
        EXPECT_TRUE(ms::verify(*key, *sig, bytes_of(data)));
        // The key id reads as the tool prints it in the key's comment.
        EXPECT_NE(key_.find("public key " + ms::key_id_text(key->key_id)), std::string::npos);
    }
    // The bare key line (as `minisign -P` takes it) serves as well.
    auto bare = ms::parse_public_key(lines_of(key_).at(1));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->key, ms::parse_public_key(key_)->key);
}

// The id is stored little-endian and printed as a number: a leading zero digit is not
// printed (one key in sixteen).
TEST(MinisignKeyId, ReadsAsTheToolPrintsIt) {
    // The id bytes are stored little-endian, so the hex text reads them from last to first. A
    // leading zero digit is not printed (0x0D gives "D…"), and an all-zero id prints "0".
    const struct {
        ms::KeyId id;
        const char* text;
    } cases[] = {
        {{0xB0, 0xF5, 0xA3, 0xA0, 0xE3, 0x49, 0x6B, 0x2D}, "2D6B49E3A0A3F5B0"},
        {{0xB0, 0xF5, 0xA3, 0xA0, 0xE3, 0x49, 0x6B, 0x0D}, "D6B49E3A0A3F5B0"},
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "1"},
        {{}, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(ms::key_id_text(c.id), c.text);
}

TEST_F(Minisign, RefusesEveryAlteration) {
    const std::string data(100000, 'a');
    const std::string good = tool_->sign("team", data, "trusted");
    const auto lines = lines_of(good);
    // The tool's signature file has four lines: untrusted comment, signature, trusted comment and
    // global signature.
    ASSERT_EQ(lines.size(), 4u);
    struct Case {
        const char* name;
        std::string key;
        std::string sig;
        std::string data;
        std::string error_part;
    };
    std::string altered_data = data;
    altered_data[50000] = 'b';
    auto other_comment = lines;
    other_comment[2] = "trusted comment: trusted, and more";
    auto forged_sig = lines;
    // Byte 40 lies past the two algorithm bytes and eight key id bytes, inside the signature
    // itself.
    forged_sig[1] = flip_in_line(lines[1], 40);  // inside the signature, key id untouched
    auto forged_global = lines;
    // The global signature covers the trusted comment. A change to it therefore surfaces as a
    // trusted-comment mismatch.
    forged_global[3] = flip_in_line(lines[3], 3);
    // The other key has a different key id, so it is refused as another key before any signature
    // check.
    const Case cases[] = {
        {"altered data", key_, good, altered_data, "does not match the data"},
        {"truncated data", key_, good, data.substr(0, data.size() - 1), "does not match the data"},
        {"other key", other_key_, good, data, "another key"},
        {"altered trusted comment", key_, join(other_comment), data, "trusted comment does not match"},
        {"altered signature", key_, join(forged_sig), data, "does not match the data"},
        {"altered global signature", key_, join(forged_global), data, "trusted comment does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = ms::parse_public_key(c.key);
        auto sig = ms::parse_signature(c.sig);
        ASSERT_TRUE(key && sig);
        auto verified = ms::verify(*key, *sig, bytes_of(c.data));
        ASSERT_FALSE(verified);
        EXPECT_NE(verified.error().find(c.error_part), std::string::npos) << verified.error();
    }
}

TEST_F(Minisign, RejectsMalformedFiles) {
    const auto sig_lines = lines_of(tool_->sign("team", "x", "c"));
    const auto key_lines = lines_of(key_);
    auto with = [](std::vector<std::string> lines, std::size_t i, std::string line) {
        lines.at(i) = std::move(line);
        return join(lines);
    };
    const std::pair<const char*, std::string> bad_signatures[] = {
        {"empty", ""},
        {"three lines", join({sig_lines[0], sig_lines[1], sig_lines[2]})},
        {"no trusted comment", with(sig_lines, 2, "comment: c")},
        {"bad base64", with(sig_lines, 1, "RUR!!!")},
        {"short signature", with(sig_lines, 1, base64("ED12345678"))},
        {"unknown algorithm", with(sig_lines, 1, base64("XX" + std::string(72, 'a')))},
        {"short global signature", with(sig_lines, 3, base64("abc"))},
        {"unpadded base64", with(sig_lines, 3, sig_lines[3].substr(0, sig_lines[3].size() - 2))},
    };
    for (const auto& [name, text] : bad_signatures) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ms::parse_signature(text));
    }
    const std::pair<const char*, std::string> bad_keys[] = {
        {"empty", ""},
        {"comment only", key_lines[0] + "\n"},
        {"two key lines", join({key_lines[0], key_lines[1], key_lines[1]})},
        {"wrong algorithm", base64("XY" + std::string(40, 'k'))},
        {"short key", base64("Ed" + std::string(20, 'k'))},
    };
    for (const auto& [name, text] : bad_keys) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ms::parse_public_key(text));
    }
    EXPECT_FALSE(ms::decode_public_key("not base64 at all"));
    // A decoded signature file holding only a comment line is refused.
    EXPECT_FALSE(ms::decode_signature(base64("untrusted comment: only\n")));
}

}  // namespace
}  // namespace updater_test
