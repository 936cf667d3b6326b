/*
 * Works out POSIX path texts and finds the named base directories of a desktop program.
 * normalize_segments does the core "." and ".." work for normalize, resolve and the directory
 * lookups, and its result never has a leading or trailing slash, so callers add them. locate reads
 * an Environment (the variable and read_file callbacks plus the home, executable and identifier
 * fields) and builds each directory from XDG variables, home-relative defaults or user-dirs.dirs.
 * base_directory turns an unknown directory into an error naming it, and process_environment fills
 * an Environment from the running process.
 */
#include "shell/commands/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace shell::paths {

namespace {

// The segments of a path with "." and ".." worked out; ".." stays at the front of a
// relative path, and is dropped above the root of an absolute one.
std::string normalize_segments(std::string_view path, bool absolute) {
    // The loop runs while i equals the size so the text after the last slash counts as a segment;
    // empty segments from "//" or a trailing '/' are skipped, e.g. relative "a/./b/../../.." gives
    // "..".
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view seg = path.substr(i, slash - i);
        i = slash + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            // A ".." removes only a real segment; one already at the front of a relative path
            // stays, so "../.." keeps both, while absolute "/.." gives "".
            if (!out.empty() && out.back() != "..") out.pop_back();
            else if (!absolute) out.push_back(seg);
            continue;
        }
        out.push_back(seg);
    }
    std::string joined;
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (k) joined += '/';
        joined += out[k];
    }
    return joined;
}

// Stops at one character so "/" and "///" both stay "/".
std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    const bool trailing = path.back() == '/';
    std::string body = normalize_segments(path, absolute);
    // A relative path that collapses to nothing becomes "."; an absolute one becomes "/" through
    // the prefix below.
    if (body.empty() && !absolute) body = ".";
    // A trailing slash survives, so "a/b/" stays "a/b/" and "./" gives "./"; root is not doubled
    // because its body is empty.
    if (!body.empty() && trailing) body += '/';
    return absolute ? "/" + body : body;
}

std::string join(std::span<const std::string> parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    // Empty parts are skipped, e.g. {"a", "", "../b"} gives "a/../b", which normalizes to "b";
    // all-empty input gives ".".
    return joined.empty() ? "." : normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
    std::string resolved;
    bool absolute = false;
    // Parts are prepended from the right until one is absolute, and everything to its left is
    // ignored: {"/x", "y", "/z", "w"} stops at "/z/w".
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        absolute = is_absolute(*it);
    }
    // With no absolute part the working directory is put in front; an empty result only adds an
    // empty segment, which normalize_segments skips.
    if (!absolute) resolved = std::string(cwd) + "/" + resolved;
    // The result always starts with '/' and never ends with one, so root resolves to "/".
    return "/" + normalize_segments(resolved, true);
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    const bool root = path.front() == '/';
    std::size_t end = std::string_view::npos;
    bool matched_slash = true;
    // Index 0 is never examined; trailing slashes are passed over until a non-slash is seen, then
    // the next slash is the cut, e.g. "/a/b/" cuts at index 2 and gives "/a".
    for (std::size_t i = path.size() - 1; i >= 1; --i) {
        if (path[i] == '/') {
            if (!matched_slash) {
                end = i;
                break;
            }
        } else {
            matched_slash = false;
        }
    }
    // No cut found: "/" for absolute texts such as "/" or "/a", "." for relative ones such as "a"
    // or "a/".
    if (end == std::string_view::npos) return root ? "/" : ".";
    // A path starting "//" with its cut at index 1, such as "//a", keeps both leading slashes.
    if (root && end == 1) return "//";
    return std::string(path.substr(0, end));
}

std::string basename(std::string_view path, std::string_view ext) {
    path = strip_trailing_slashes(path);
    // The root has an empty basename.
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The suffix is removed only when the name is strictly longer, so basename("/x/a.txt", ".txt")
    // gives "a" but basename("a.txt", "a.txt") stays "a.txt".
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
    return std::string(base);
}

std::string extname(std::string_view path) {
    const std::string base = basename(path);
    if (base == "..") return "";
    const auto dot = base.rfind('.');
    // A dot at the start marks a dotfile, so ".bashrc" and "." have no extension, while "a." gives
    // ".".
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot);
}

namespace {

// Indexed by the enum's numeric value; slot 0 is empty because the numbering starts at 1, and the
// order follows the enum from Audio to Template.
constexpr std::array<std::string_view, 24> kNames = {
    "",          "Audio",       "Cache",        "Config",   "Data",     "LocalData",
    "Document",  "Download",    "Picture",      "Public",   "Video",    "Resource",
    "Temp",      "AppConfig",   "AppData",      "AppLocalData", "AppCache", "AppLog",
    "Desktop",   "Executable",  "Font",         "Home",     "Runtime",  "Template",
};

// An XDG variable counts only when it holds an absolute path.
std::optional<std::string> xdg(const Environment& env, std::string_view name) {
    // A missing callback counts as unset; a set value is normalized, e.g. "/home//u/./cfg/"
    // becomes "/home/u/cfg".
    auto value = env.variable ? env.variable(name) : std::nullopt;
    if (!value || !is_absolute(*value)) return std::nullopt;
    return "/" + normalize_segments(*value, true);
}

// join normalizes, so a home with a trailing slash still yields e.g. "/home/u/.config".
std::string under_home(const Environment& env, std::string_view rest) { return join(std::array{env.home, std::string(rest)}); }

std::string config_home(const Environment& env) {
    return xdg(env, "XDG_CONFIG_HOME").value_or(under_home(env, ".config"));
}
std::string data_home(const Environment& env) {
    return xdg(env, "XDG_DATA_HOME").value_or(under_home(env, ".local/share"));
}
std::string cache_home(const Environment& env) {
    return xdg(env, "XDG_CACHE_HOME").value_or(under_home(env, ".cache"));
}

// A user directory as user-dirs.dirs names it: XDG_NAME_DIR="$HOME/Name" or an absolute
// path. Set to the home directory itself, it is switched off.
std::optional<std::string> user_dir(const Environment& env, std::string_view key) {
    // An environment variable of the same name takes precedence over the file.
    if (auto set = xdg(env, key)) return set;
    if (!env.read_file) return std::nullopt;
    // The file sits under config_home, so XDG_CONFIG_HOME moves it as well.
    auto text = env.read_file(config_home(env) + "/user-dirs.dirs");
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    std::optional<std::string> found;
    // Every line is read and a later matching line overrides an earlier one, including one that
    // switches the directory off.
    while (std::getline(lines, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::string_view rest(line);
        rest.remove_prefix(start);
        // The key must be followed at once by `="`, so XDG_MUSIC_DIR never matches a longer key
        // that merely starts with it.
        if (!rest.starts_with(key) || rest.substr(key.size()).substr(0, 2) != "=\"") continue;
        rest.remove_prefix(key.size() + 2);
        const auto close = rest.find('"');
        if (close == std::string_view::npos) continue;
        std::string_view value = rest.substr(0, close);
        std::string path;
        // "$HOME" is replaced textually, e.g. "$HOME/Music" becomes home + "/Music"; any other
        // relative value is skipped.
        if (value.starts_with("$HOME")) path = env.home + std::string(value.substr(5));
        else if (is_absolute(value)) path = std::string(value);
        else continue;
        path = "/" + normalize_segments(path, true);
        // Both sides are normalized before comparing, so "$HOME/" equals the home directory and
        // gives no directory.
        found = path == "/" + normalize_segments(env.home, true) ? std::nullopt : std::optional(path);
    }
    return found;
}

std::optional<std::string> locate(BaseDirectory dir, const Environment& env) {
    using B = BaseDirectory;
    // Only Temp, Runtime and Resource work without an absolute home; every other directory needs
    // one.
    const bool have_home = is_absolute(env.home);
    auto app = [&](std::string base) -> std::optional<std::string> {
        // App directories need a non-empty identifier and are the identifier joined under the
        // given base.
        if (env.identifier.empty()) return std::nullopt;
        return join(std::array{std::move(base), env.identifier});
    };
    switch (dir) {
        // TMPDIR counts only when absolute; otherwise "/tmp".
        case B::Temp: return xdg(env, "TMPDIR").value_or("/tmp");
        case B::Runtime: return xdg(env, "XDG_RUNTIME_DIR");
        case B::Resource:
            if (!is_absolute(env.executable)) return std::nullopt;
            // Resource is the directory of the executable, e.g. "/opt/app/bin/app" gives
            // "/opt/app/bin".
            return dirname(env.executable);
        default: break;
    }
    if (!have_home) return std::nullopt;
    switch (dir) {
        case B::Home: return normalize(env.home);
        case B::Cache: return cache_home(env);
        case B::Config: return config_home(env);
        case B::Data:
        // Data and LocalData share one directory, and so do AppData and AppLocalData below.
        case B::LocalData: return data_home(env);
        case B::AppConfig: return app(config_home(env));
        case B::AppData:
        case B::AppLocalData: return app(data_home(env));
        case B::AppCache: return app(cache_home(env));
        case B::AppLog: {
            auto base = app(data_home(env));
            if (!base) return std::nullopt;
            // AppLog is the AppData directory plus "logs", e.g.
            // "/home/u/.local/share/<identifier>/logs".
            return *base + "/logs";
        }
        case B::Executable: return xdg(env, "XDG_BIN_HOME").value_or(under_home(env, ".local/bin"));
        case B::Font: return data_home(env) + "/fonts";
        case B::Audio: return user_dir(env, "XDG_MUSIC_DIR");
        case B::Document: return user_dir(env, "XDG_DOCUMENTS_DIR");
        case B::Download: return user_dir(env, "XDG_DOWNLOAD_DIR");
        case B::Picture: return user_dir(env, "XDG_PICTURES_DIR");
        case B::Public: return user_dir(env, "XDG_PUBLICSHARE_DIR");
        case B::Video: return user_dir(env, "XDG_VIDEOS_DIR");
        case B::Desktop: return user_dir(env, "XDG_DESKTOP_DIR");
        case B::Template: return user_dir(env, "XDG_TEMPLATES_DIR");
        // Reached only by numbers outside the enum.
        default: return std::nullopt;
    }
}

}  // namespace

std::string_view name_of(BaseDirectory dir) {
    const auto i = static_cast<std::size_t>(dir);
    // Values past the table read "unknown"; 0 reads as the empty slot.
    return i < kNames.size() ? kNames[i] : std::string_view("unknown");
}

base::Result<std::string> base_directory(BaseDirectory dir, const Environment& env) {
    if (auto found = locate(dir, env)) return *found;
    // E.g. with XDG_RUNTIME_DIR unset: "the Runtime directory is not known on this system".
    return base::err("the " + std::string(name_of(dir)) + " directory is not known on this system");
}

Environment process_environment(std::string identifier) {
    Environment env;
    env.variable = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        // An empty variable is treated as unset.
        if (!value || !*value) return std::nullopt;
        return std::string(value);
    };
    // Reads the whole file into memory; a file that cannot be opened gives no text.
    env.read_file = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream file(path);
        if (!file) return std::nullopt;
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    };
    // HOME comes first, then the password database; if neither gives one, home stays empty and
    // locate reports every home-based directory as unknown.
    if (const char* home = std::getenv("HOME"); home && *home) {
        env.home = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        env.home = pw->pw_dir;
    }
    std::array<char, 4096> exe{};
    // readlink does not terminate the text, so only the n returned bytes are copied; one byte is
    // held back, and a failure leaves the executable empty, making Resource unknown.
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n > 0) env.executable.assign(exe.data(), static_cast<std::size_t>(n));
    env.identifier = std::move(identifier);
    return env;
}

}  // namespace shell::paths
