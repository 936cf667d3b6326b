/*
 * Reads an update manifest into an UpdateManifest. parse_manifest bounds the size and the nesting
 * depth before parsing, then reads the version, the optional notes and the optional pub_date from
 * the top level. It takes url and signature either from the top level or, when a platforms object
 * is present, from the entry for the target. required_text and optional_text produce the error
 * texts. digits, number and is_rfc3339_date_time check the publication time by fixed positions.
 */
#include "shell/plugins/updater/manifest.h"

#include <cctype>

#include "base/json_nesting.h"

namespace shell::updater {
namespace {

// Deepest nesting accepted; a manifest has three levels.
constexpr std::size_t kMaxDepth = 32;

// Returns false when the range runs past the end, so callers may probe positions in a short text.
bool digits(std::string_view s, std::size_t pos, std::size_t count) {
    if (pos + count > s.size()) return false;
    for (std::size_t i = pos; i < pos + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Expects a range that digits has already checked.
int number(std::string_view s, std::size_t pos, std::size_t count) {
    int n = 0;
    for (std::size_t i = pos; i < pos + count; ++i) n = n * 10 + (s[i] - '0');
    return n;
}

// where is appended to the missing-key message, for example " for `linux-x86_64`", and is empty at
// the top level.
base::Result<std::string> required_text(const nlohmann::json& object, const char* key, std::string_view where) {
    auto it = object.find(key);
    if (it == object.end())
        return base::err("the update manifest has no `" + std::string(key) + "`" + std::string(where));
    if (!it->is_string()) return base::err("the update manifest's `" + std::string(key) + "` is not a text");
    return it->get<std::string>();
}

base::Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    // A JSON null counts as absent.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return base::err("the update manifest's `" + std::string(key) + "` is not a text");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// Chosen at build time; only 64-bit RISC-V gets a RISC-V name, and anything unmatched gets
// linux-unknown.
std::string_view current_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "linux-riscv64";
#else
    return "linux-unknown";
#endif
}

// Checked by fixed positions: the date at 0–9, a separator at 10 (T, t or space), and the time at
// 11–18. The minimum length of 20 leaves room for the shortest zone, a single Z.
bool is_rfc3339_date_time(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS
    if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
        !digits(s, 8, 2) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2) ||
        s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) {
        return false;
    }
    const int month = number(s, 5, 2), day = number(s, 8, 2);
    // Days up to 31 are accepted in every month; the month's real length is not checked.
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    // Seconds up to 60 allow for a leap second.
    if (number(s, 11, 2) > 23 || number(s, 14, 2) > 59 || number(s, 17, 2) > 60) return false;
    std::size_t pos = 19;
    // A fraction needs at least one digit after the dot.
    if (pos < s.size() && s[pos] == '.') {
        const std::size_t start = ++pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
        if (pos == start) return false;
    }
    // Z must be the last character.
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) return pos + 1 == s.size();
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        // An offset is exactly six characters: sign, HH, colon, MM. For example, "+05:30" starting
        // at position 19 makes a 25-character text.
        return pos + 6 == s.size() && digits(s, pos + 1, 2) && s[pos + 3] == ':' && digits(s, pos + 4, 2) &&
               number(s, pos + 1, 2) <= 23 && number(s, pos + 4, 2) <= 59;
    }
    return false;
}

base::Result<UpdateManifest> parse_manifest(std::string_view text, std::string_view target) {
    // Both limits are checked on the raw text, before the parser builds anything.
    if (text.size() > kMaxManifestSize) return base::err("the update manifest is too large");
    if (base::json_nests_deeper_than(text, kMaxDepth))
        return base::err("the update manifest is not valid JSON: nested too deep");
    // Parsed without exceptions, so a parse failure yields a discarded value instead of a throw.
    nlohmann::json raw = nlohmann::json::parse(text, nullptr, false);
    if (raw.is_discarded()) return base::err("the update manifest is not valid JSON");
    if (!raw.is_object()) return base::err("the update manifest is not a JSON object");

    UpdateManifest out;
    auto version_text = required_text(raw, "version", "");
    if (!version_text) return base::err(std::move(version_text).error());
    std::string_view v = *version_text;
    // A leading v or V is dropped, so "v1.2.3" reads as 1.2.3; the error message still shows the
    // text as served.
    if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
    auto version = parse_version(v);
    if (!version) return base::err("the update manifest's version `" + *version_text + "` is not a semantic version");
    out.version = std::move(version).value();

    auto notes = optional_text(raw, "notes");
    if (!notes) return base::err(std::move(notes).error());
    out.notes = std::move(notes).value();
    auto date = optional_text(raw, "pub_date");
    if (!date) return base::err(std::move(date).error());
    if (*date && !is_rfc3339_date_time(**date)) {
        return base::err("the update manifest's `pub_date` `" + **date + "` is not an RFC 3339 date and time");
    }
    out.pub_date = std::move(date).value();

    const nlohmann::json* source = &raw;
    std::string where;
    // When platforms is present, the top-level url and signature are not read. A missing entry for
    // the target is an error, not a fall-back to the top level.
    if (auto platforms = raw.find("platforms"); platforms != raw.end()) {
        if (!platforms->is_object()) return base::err("the update manifest's `platforms` is not an object");
        auto platform = platforms->find(std::string(target));
        if (platform == platforms->end()) {
            return base::err("the platform `" + std::string(target) +
                             "` was not found in the update manifest's `platforms`");
        }
        if (!platform->is_object())
            return base::err("the update manifest's entry for `" + std::string(target) + "` is not an object");
        source = &*platform;
        where = " for `" + std::string(target) + "`";
    }
    auto url = required_text(*source, "url", where);
    if (!url) return base::err(std::move(url).error());
    auto signature = required_text(*source, "signature", where);
    if (!signature) return base::err(std::move(signature).error());
    out.url = std::move(url).value();
    out.signature = std::move(signature).value();
    // Moved last, after every field has been read from it.
    out.raw = std::move(raw);
    return out;
}

}  // namespace shell::updater
