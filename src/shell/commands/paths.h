#pragma once
// Path texts with the usual POSIX semantics (those of Node's path.posix), and the named
// base directories of a desktop program on Linux (the XDG base directories, the user
// directories of user-dirs.dirs, and the usual others).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell::paths {

std::string normalize(std::string_view path);
std::string join(std::span<const std::string> parts);
// Right to left until a path is absolute, then against `cwd`; normalized, no trailing '/'.
std::string resolve(std::span<const std::string> parts, std::string_view cwd);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

// The page API's numbers for the base directories.
enum class BaseDirectory : std::uint8_t {
    Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video,
    Resource, Temp, AppConfig, AppData, AppLocalData, AppCache, AppLog, Desktop, Executable,
    Font, Home, Runtime, Template,
};
inline constexpr std::uint32_t kFirstBaseDirectory = 1;
inline constexpr std::uint32_t kLastBaseDirectory = 23;
std::string_view name_of(BaseDirectory dir);

// What the base directories are made of; the real one reads the process's environment.
struct Environment {
    std::function<std::optional<std::string>(std::string_view name)> variable;
    std::function<std::optional<std::string>(const std::string& path)> read_file;
    std::string home;        // from HOME, else the password database
    std::string executable;  // the running program's path
    std::string identifier;  // the application's identifier, the app directories' name
};
Environment process_environment(std::string identifier);

// The directory, or "the {Name} directory is not known on this system".
base::Result<std::string> base_directory(BaseDirectory dir, const Environment& env);

}  // namespace shell::paths
