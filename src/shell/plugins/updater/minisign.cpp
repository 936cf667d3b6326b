/*
 * Reads minisign public keys and signature files and checks data against them with libsodium. The
 * parse functions split the text into lines, base64-decode the fixed-length fields, and copy out
 * the algorithm, the key id and the key or signature bytes. The decode_ variants first undo an
 * outer base64 layer, such as the one the manifest's signature field carries. verify checks the
 * key id, then the signature over the data (or over its BLAKE2b digest), then the global signature
 * over the signature plus the trusted comment. ensure_sodium runs before any libsodium call.
 */
#include "shell/plugins/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace shell::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Well above anything minisign writes; keeps a hostile file from costing much.
constexpr std::size_t kMaxFileSize = 64 * 1024;

// A function-local static, so sodium_init runs once even with several threads; its result is not
// consulted.
void ensure_sodium() {
    static const int ready = sodium_init();
    (void)ready;
}

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The lines of a file; a final line break ends the last line, CR LF counts as one.
std::vector<std::string_view> split_lines(std::string_view text) {
    // Trailing blank lines are dropped afterwards, so a file ending in extra newlines yields the
    // same line count.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Without a line break, the rest of the text is the last line.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    return lines;
}

base::Result<std::vector<std::uint8_t>> decode_bytes(std::string_view text, std::string_view what) {
    text = trim(text);
    // Every four characters make at most three bytes; the extra three cover a partial final group.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Decoding stops at the first character outside the alphabet. Because end must reach the end
    // of the text, trailing junk is refused rather than ignored.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return base::err("invalid base64 in the " + std::string(what));
    }
    out.resize(length);
    return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    // minisign stores the id little-endian and prints it as a number.
    KeyId reversed;
    // The bytes are reversed so the hex reads as the number minisign prints.
    for (std::size_t i = 0; i < id.size(); ++i) reversed[i] = id[id.size() - 1 - i];
    std::string text = hex(reversed);
    // Leading zeros are removed but at least one digit is kept. For example, stored bytes 34 12 00
    // 00 00 00 00 00 reverse to 0000000000001234 and print as 1234.
    text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
    return text;
}

base::Result<std::string> decode_base64(std::string_view text) {
    ensure_sodium();
    auto bytes = decode_bytes(text, "text");
    // The detailed decoder message is replaced by a short one; the callers replace it again with
    // their own.
    if (!bytes) return base::err("invalid base64");
    return std::string(bytes->begin(), bytes->end());
}

base::Result<PublicKey> parse_public_key(std::string_view file_text) {
    if (file_text.size() > kMaxFileSize) return base::err("the public key is too long");
    auto lines = split_lines(file_text);
    // The untrusted comment line is optional in a key file; exactly one line must remain.
    if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
    if (lines.size() != 1) return base::err("the public key is not a minisign public key");
    ensure_sodium();
    auto bytes = decode_bytes(lines[0], "public key");
    if (!bytes) return base::err(std::move(bytes).error());
    // The expected layout is two algorithm bytes, an eight-byte key id and a 32-byte Ed25519 key.
    if (bytes->size() != 2 + 8 + 32) return base::err("the public key has the wrong length");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return base::err("the public key is not an Ed25519 key");
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

base::Result<PublicKey> decode_public_key(std::string_view base64) {
    auto text = decode_base64(base64);
    if (!text) return base::err("the public key is not valid base64");
    return parse_public_key(*text);
}

base::Result<Signature> parse_signature(std::string_view file_text) {
    if (file_text.size() > kMaxFileSize) return base::err("the signature is too long");
    const auto lines = split_lines(file_text);
    // The expected lines are, in order: untrusted comment, signature, trusted comment, global
    // signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return base::err("the signature is not a minisign signature");
    }
    ensure_sodium();
    auto sig = decode_bytes(lines[1], "signature");
    if (!sig) return base::err(std::move(sig).error());
    // The expected layout is two algorithm bytes, an eight-byte key id and a 64-byte signature.
    if (sig->size() != 2 + 8 + 64) return base::err("the signature has the wrong length");
    Signature out;
    // "Ed" signs the data itself; "ED" signs a BLAKE2b digest of it.
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        out.algorithm = SignatureAlgorithm::Legacy;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        out.algorithm = SignatureAlgorithm::Prehashed;
    } else {
        return base::err("the signature uses an unknown algorithm");
    }
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    // The text after the prefix, with its spaces kept, exactly as it was signed.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = decode_bytes(lines[3], "global signature");
    if (!global) return base::err(std::move(global).error());
    if (global->size() != 64) return base::err("the global signature has the wrong length");
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

base::Result<Signature> decode_signature(std::string_view base64) {
    auto text = decode_base64(base64);
    if (!text) return base::err("the signature is not valid base64");
    return parse_signature(*text);
}

base::Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
    ensure_sodium();
    // Compared first to give a clear message naming both ids. A match alone proves nothing; the
    // signature checks below decide.
    if (key.key_id != signature.key_id) {
        return base::err("the signature was made with another key (key id " + key_id_text(signature.key_id) +
                         ", expected " + key_id_text(key.key_id) + ")");
    }
    int verified = -1;
    if (signature.algorithm == SignatureAlgorithm::Prehashed) {
        // The prehashed form signs an unkeyed BLAKE2b digest of the data, 64 bytes long.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                               key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                               key.key.data());
    }
    if (verified != 0) return base::err("the signature does not match the data");

    // The global signature covers the 64 signature bytes followed by the trusted comment, so the
    // comment cannot be changed without the key.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return base::err("the trusted comment does not match its signature");
    }
    return {};
}

}  // namespace shell::minisign
