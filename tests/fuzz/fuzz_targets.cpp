/*
 * Feeds fuzzer bytes, read as text, to the update manifest reader and to the minisign key and
 * signature readers and verifier, and discards every result. Each target returns 0, so only a
 * crash or a sanitizer report counts as a finding. Whatever a reader accepts is formatted or
 * checked again, so the accessors on its result are exercised too.
 */
#include "fuzz_targets.h"

#include <string_view>

#include "shell/plugins/updater/manifest.h"
#include "shell/plugins/updater/minisign.h"

namespace fuzz {

int update_manifest(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The manifest is read once per target key: this platform's, and a fixed second one. Entries
    // under that second key then reach the same paths on any host.
    for (std::string_view target : {shell::updater::current_target(), std::string_view("windows-x86_64")}) {
        auto manifest = shell::updater::parse_manifest(text, target);
        if (manifest) {
            (void)manifest->version.to_string();
            (void)shell::updater::is_rfc3339_date_time(manifest->pub_date.value_or(""));
        }
    }
    return 0;
}

int minisign(const std::uint8_t* data, std::size_t size) {
    namespace ms = shell::minisign;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = ms::parse_public_key(text);
    auto signature = ms::parse_signature(text);
    auto decoded_key = ms::decode_public_key(text);
    auto decoded_signature = ms::decode_signature(text);
    // Whatever reads as a key and a signature goes through verification (never accepted
    // unless the signature is genuine, which random input never is).
    for (const auto* k : {&key, &decoded_key}) {
        for (const auto* s : {&signature, &decoded_signature}) {
            if (*k && *s) (void)ms::verify(k->value(), s->value(), std::span<const std::uint8_t>(data, size));
        }
        if (*k) (void)ms::key_id_text(k->value().key_id);
    }
    return 0;
}

}  // namespace fuzz
