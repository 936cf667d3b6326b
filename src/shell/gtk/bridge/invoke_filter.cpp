/*
 * Builds the engine content rule that blocks the invocation scheme for any frame whose address
 * matches none of the granted prefixes, and gets it compiled or loaded. Origin patterns become
 * anchored regular-expression prefixes of scheme, host and port, and invoke_filter_rules wraps
 * them into one block rule. The compiled list is kept on disk under a digest of the engine version
 * and the rules: open() tidies the folder, loads an intact list when there is one, and otherwise
 * compiles in a scratch folder of its own and renames the result into the folder under a digest of
 * its contents. The engine's asynchronous store calls are made to wait by iterating the default
 * main context until the callback has run.
 */
#include "shell/gtk/bridge/invoke_filter.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/glib_ptr.h"

#include "shell/gtk/bridge/uri_scheme.h"

namespace shell::gtk {
namespace {

// True for empty text. Upper case is refused: plain("a-b.com", ".-") is true, plain("A.com", ".-")
// false, so such a pattern is not told as a prefix.
bool plain(std::string_view text, std::string_view allowed_punctuation) {
    return std::all_of(text.begin(), text.end(), [&](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || allowed_punctuation.find(c) != std::string_view::npos;
    });
}

// Backslashes each regex metacharacter: "a.b+c" becomes "a\.b\+c". '-' and '/' pass as they are.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::string_view(".+?*()[]{}|\\^$").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The scheme, host and port part of the addresses a pattern admits, as a regular expression.
std::optional<std::string> authority_of(const UrlPattern& pattern) {
    const std::string& protocol = pattern.protocol();
    // The protocol goes into the expression as it is, so it must be non-empty and plain.
    if (protocol.empty() || !plain(protocol, "+-.")) return std::nullopt;
    std::string host;
    const std::string& hostname = pattern.hostname();
    // Any host: a run of characters that stops at '/' and '@'.
    if (hostname == "*") {
        host = "[^/@]*";
    } else if (hostname.starts_with("*.") && plain(hostname.substr(2), ".-")) {
        host = "[^/@]*\\." + escaped(hostname.substr(2));
    } else if (!hostname.empty() && plain(hostname, ".-")) {
        host = escaped(hostname);
    } else {
        return std::nullopt;
    }
    std::string port;
    // "*" admits an optional ":digits"; an empty port adds nothing; "8080" adds ":8080"; anything
    // else refuses the pattern.
    if (pattern.port() == "*") port = "(:[0-9]+)?";
    else if (plain(pattern.port(), "")) port = pattern.port().empty() ? "" : ":" + pattern.port();
    else return std::nullopt;
    return escaped(protocol) + "://" + host + port + "/";
}

}  // namespace

// One pattern that cannot be told refuses the whole list, not just itself.
std::optional<std::vector<std::string>> granted_frame_prefixes(const std::vector<UrlPattern>& remotes, bool local) {
    std::vector<std::string> prefixes;
    if (local) prefixes.push_back("^" + escaped(kContentOrigin) + "/");
    for (const UrlPattern& pattern : remotes) {
        auto authority = authority_of(pattern);
        if (!authority) return std::nullopt;
        prefixes.push_back("^" + *authority);
        // The same authority inside a blob: address.
        prefixes.push_back("^blob:" + *authority);
    }
    return prefixes;
}

std::string invoke_filter_rules(const std::string& scheme, const std::vector<std::string>& frame_prefixes) {
    // With no prefixes, "unless-frame-url" is left out and every frame's load of the scheme is
    // blocked.
    nlohmann::json trigger = {{"url-filter", "^" + escaped(scheme) + ":"}};
    if (!frame_prefixes.empty()) trigger["unless-frame-url"] = frame_prefixes;
    return nlohmann::json::array({{{"trigger", trigger}, {"action", {{"type", "block"}}}}}).dump();
}

namespace {

namespace fs = std::filesystem;

// The engine keeps a list saved under an identifier in its store's folder as this prefix and
// the identifier; it writes the list to a temporary of this name first, in the temp folder.
constexpr std::string_view kListPrefix = "ContentRuleList-";
// Its compiler's other temporaries, removed as soon as they are made.
constexpr std::string_view kAutomatonPrefix = "SerializedNFA-";
// A start compiles in a folder of its own inside the cache folder.
constexpr std::string_view kCompilePrefix = ".compile-";
// Far longer than any compile takes: a compile folder this old is a dead start's.
constexpr auto kCompileLife = std::chrono::minutes(1);
// The first 32 of SHA-256's 64 hex digits.
constexpr std::size_t kDigestLength = 32;

std::string digest_of(std::string_view data) {
    base::GCharPtr hex(g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()),
                                                   data.size()));
    return std::string(hex.get(), kDigestLength);
}

std::optional<std::string> contents_of(const fs::path& path) {
    gchar* data = nullptr;
    gsize size = 0;
    // Any read error gives nullopt; its reason is dropped.
    if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return std::nullopt;
    // Frees the engine's buffer once the string has copied it.
    base::GCharPtr owned(data);
    return std::string(data, size);
}

// Whether `name` is the engine's temporary of `prefix`: the prefix and six characters.
bool engine_temporary(std::string_view name, std::string_view prefix) {
    // The prefix then exactly six capitals: "SerializedNFA-ABCDEF" matches, "SerializedNFA-abcdef"
    // does not.
    return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
           plain(name.substr(prefix.size()), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

// The engine's temporaries of compiles that died, ours only.
void remove_dead_compiles_temporaries(const std::string& temp_folder) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // An error opening or stepping the folder ends the scan quietly.
    for (fs::directory_iterator it(temp_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!engine_temporary(name, kListPrefix) && !engine_temporary(name, kAutomatonPrefix)) continue;
        struct stat info {};
        // lstat does not follow links: only regular files owned by this effective user are
        // considered.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        std::error_code ignored;
        const auto changed = it->last_write_time(ignored);
        // A file whose time cannot be read, or younger than kCompileLife, stays.
        if (!ignored && now - changed >= kCompileLife) fs::remove(it->path(), ignored);
    }
}

// Part of the key, so that a different engine version compiles afresh.
std::string engine_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

struct StoreOutcome {
    bool done = false;
    UserContentFilterPtr filter;
    base::GErrorPtr error;
};

// The finish function is a template argument, so one callback serves both load and save.
template <WebKitUserContentFilter* (*Finish)(WebKitUserContentFilterStore*, GAsyncResult*, GError**)>
void store_finished(GObject* object, GAsyncResult* result, gpointer data) {
    auto& out = *static_cast<StoreOutcome*>(data);
    GError* raw = nullptr;
    // On failure Finish gives null and sets the error.
    out.filter.reset(Finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &raw));
    out.error.reset(raw);
    out.done = true;
}

// The engine answers through the loop's own context.
base::Result<UserContentFilterPtr> settled(StoreOutcome& outcome, const char* what) {
    while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
    // The outcome lives on the caller's stack, so this must not return before the callback set
    // done.
    if (!outcome.filter)
        return base::err(std::string("the invocation scheme's frame rule was not ") + what + ": " +
                         (outcome.error ? outcome.error->message : "the engine gave no reason"));
    return std::move(outcome.filter);
}

base::Result<UserContentFilterPtr> load(const std::string& folder, const std::string& identifier) {
    auto store = base::adopt_gobject(webkit_user_content_filter_store_new(folder.c_str()));
    StoreOutcome outcome;
    // The identifier is the kept name without the list prefix: key, '-', digest.
    webkit_user_content_filter_store_load(store.get(), identifier.c_str(), nullptr,
                                          store_finished<webkit_user_content_filter_store_load_finish>, &outcome);
    return settled(outcome, "loaded");
}

// Compiles in a folder of its own made in `folder`, and renames the list into `folder`
// under its digest, so that no start ever sees a list half written, nor has one it maps
// rewritten.
base::Result<UserContentFilterPtr> compile(const std::string& folder, const std::string& key,
                                           const std::string& rules) {
    // g_mkdtemp fills the six X's, so starts at once get different folders.
    base::GCharPtr scratch(g_build_filename(folder.c_str(), (std::string(kCompilePrefix) + "XXXXXX").c_str(), nullptr));
    if (!g_mkdtemp(scratch.get()))
        return base::err(std::string("the invocation scheme's frame rule has no folder to be compiled in: ") +
                         g_strerror(errno));
    // The scratch folder and whatever the engine left in it go on every return, failed or not.
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removed{scratch.get()};

    auto store = base::adopt_gobject(webkit_user_content_filter_store_new(scratch.get()));
    base::GBytesPtr source(g_bytes_new(rules.data(), rules.size()));
    StoreOutcome outcome;
    webkit_user_content_filter_store_save(store.get(), key.c_str(), source.get(), nullptr,
                                          store_finished<webkit_user_content_filter_store_save_finish>, &outcome);
    auto filter = settled(outcome, "made");
    if (!filter) return filter;
    // The engine maps the list it compiled: renamed, removed or not, this start keeps it.
    const fs::path made = removed.path / (std::string(kListPrefix) + key);
    // When the list cannot be read it is not kept, and goes with the scratch folder.
    if (auto contents = contents_of(made)) {
        // The name tidy_invoke_filter_folder checks: its digest must match the contents.
        const fs::path kept = fs::path(folder) / (std::string(kListPrefix) + key + "-" + digest_of(*contents));
        std::error_code ec;
        fs::rename(made, kept, ec);
        // A failed rename is only logged; the next start compiles again.
        if (ec) g_debug("the invocation scheme's compiled frame rule was not kept: %s", ec.message().c_str());
    }
    return filter;
}

}  // namespace

std::string invoke_filter_key(const std::string& rules, const std::string& engine_version) {
    // The newline keeps the version apart from the rules in the digest.
    return digest_of(engine_version + '\n' + rules);
}

std::optional<std::string> tidy_invoke_filter_folder(const std::string& folder, const std::string& key,
                                                     const std::string& temp_folder) {
    std::optional<std::string> kept;
    bool dead_compile = false;
    const auto now = fs::file_time_type::clock::now();
    const std::string ours = std::string(kListPrefix) + key + "-";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        std::error_code ignored;
        // A compile folder younger than kCompileLife, or of unreadable time, is left to the start
        // that may own it.
        if (name.starts_with(kCompilePrefix)) {
            // Another start may be compiling in it right now.
            const auto changed = it->last_write_time(ignored);
            if (ignored || now - changed < kCompileLife) continue;
            dead_compile = true;
        } else if (!kept && name.starts_with(ours) && it->is_regular_file(ignored)) {
            const auto contents = contents_of(path);
            if (contents && name.substr(ours.size()) == digest_of(*contents)) {
                // Without the list prefix, the identifier load() takes.
                kept = name.substr(kListPrefix.size());
                continue;
            }
        }
        // Everything else goes: other keys, lists whose digest does not match, stray entries.
        fs::remove_all(path, ignored);
    }
    // The temporaries are only looked for when a dead compile was found.
    if (dead_compile) remove_dead_compiles_temporaries(temp_folder);
    return kept;
}

base::Result<std::unique_ptr<InvokeFilter>> InvokeFilter::open(const std::string& rules, const std::string& folder) {
    const gint64 started = g_get_monotonic_time();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return base::err(std::string("the invocation scheme's frame rule has no folder: ") + g_strerror(errno));
    const std::string key = invoke_filter_key(rules, engine_version());
    // new, since the constructor is private.
    std::unique_ptr<InvokeFilter> made(new InvokeFilter());
    if (const auto kept = tidy_invoke_filter_folder(folder, key, g_get_tmp_dir())) {
        auto loaded = load(folder, *kept);
        if (loaded) {
            made->filter_ = std::move(*loaded);
            g_debug("the invocation scheme's frame rule was loaded (%.1f ms)", (g_get_monotonic_time() - started) / 1e3);
            return made;
        }
        std::error_code ignored;
        // A list that will not load is removed, and the rules are compiled afresh.
        fs::remove(fs::path(folder) / (std::string(kListPrefix) + *kept), ignored);
    }
    auto compiled = compile(folder, key, rules);
    if (!compiled) return base::err(std::move(compiled).error());
    made->filter_ = std::move(*compiled);
    made->compiled_ = true;
    g_debug("the invocation scheme's frame rule was compiled (%.1f ms)", (g_get_monotonic_time() - started) / 1e3);
    return made;
}

base::Result<std::unique_ptr<InvokeFilter>> InvokeFilter::open(const std::string& rules, GuardPlaces& places) {
    std::unique_ptr<InvokeFilter> made;
    // The callback returns only success or error; the filter reaches `made` through the capture.
    auto placed = places.place(kInvokeFilterFolder, [&](const fs::path& folder) -> base::Result<void> {
        auto opened = open(rules, folder.string());
        if (!opened) return base::err(std::move(opened).error());
        made = std::move(*opened);
        return {};
    });
    if (!placed) return base::err(std::move(placed).error());
    // Logged when the folder is not directly in the cache root.
    if (placed->parent_path() != places.roots().cache)
        g_debug("the invocation scheme's frame rule is kept in %s for this run", placed->c_str());
    return made;
}

}  // namespace shell::gtk
