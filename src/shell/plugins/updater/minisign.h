#pragma once
// minisign public keys and signatures, and their verification (libsodium).
//
// A public key file: an "untrusted comment:" line, then the base64 of "Ed", an 8-byte key
// id and the 32-byte Ed25519 key. A signature file: an "untrusted comment:" line, the
// base64 of the algorithm ("Ed": the data signed as is; "ED": its BLAKE2b-512 hash
// signed), the key id and the 64-byte signature; a "trusted comment:" line; the base64 of
// the global signature over the signature bytes followed by the trusted comment.
// Updaters carry both files as one line of base64 of the whole file.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { Legacy, Prehashed };  // "Ed", "ED"

struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: a 64-bit number in upper-case hex, without leading zeros.
std::string key_id_text(const KeyId& id);

// From the text of a public key file (comment line optional, as minisign -P gives it).
base::Result<PublicKey> parse_public_key(std::string_view file_text);
// From one line of base64 of the whole public key file.
base::Result<PublicKey> decode_public_key(std::string_view base64);

base::Result<Signature> parse_signature(std::string_view file_text);
base::Result<Signature> decode_signature(std::string_view base64);

// Checks the key id, the signature over the data and the global signature over the
// trusted comment. The error says which of them failed.
base::Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// Strict standard base64 (with padding); surrounding white space is ignored.
base::Result<std::string> decode_base64(std::string_view text);

}  // namespace shell::minisign
