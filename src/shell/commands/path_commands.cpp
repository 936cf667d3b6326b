// The path namespace: path texts and the named base directories.

#include <string>
#include <unistd.h>

#include "shell/commands/command_support.h"
#include "shell/commands/paths.h"

namespace shell::commands {
namespace {

// Returns "/" when getcwd fails, for example when the working directory does not fit in 4096
// bytes.
std::string current_directory() {
    std::string buffer(4096, '\0');
    if (!getcwd(buffer.data(), buffer.size())) return "/";
    // getcwd writes a NUL-terminated text into the oversized buffer, so the string is cut back to
    // the length before that NUL.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// Adapts any one-path function that takes a string_view and returns a string into a command that
// reads its `path` argument, as used by dirname, extname and normalize.
template <std::string (*Op)(std::string_view)>
CommandResult one_path(CommandHost&, const Invocation& inv) {
    const auto path = TRY(read_string_arg(arg(inv, "path")));
    return nlohmann::json(Op(path));
}

CommandResult join(CommandHost&, const Invocation& inv) {
    const auto parts = TRY(read_string_list_arg(arg(inv, "paths")));
    return nlohmann::json(paths::join(parts));
}

CommandResult resolve(CommandHost&, const Invocation& inv) {
    const auto parts = TRY(read_string_list_arg(arg(inv, "paths")));
    // Relative inputs resolve against the working directory as it is at the moment of each call.
    return nlohmann::json(paths::resolve(parts, current_directory()));
}

CommandResult is_absolute(CommandHost&, const Invocation& inv) {
    const auto path = TRY(read_string_arg(arg(inv, "path")));
    return nlohmann::json(paths::is_absolute(path));
}

CommandResult basename(CommandHost&, const Invocation& inv) {
    const auto path = TRY(read_string_arg(arg(inv, "path")));
    const auto ext = TRY(read_optional_string_arg(arg(inv, "ext")));
    // An absent `ext` becomes empty, which strips no suffix.
    return nlohmann::json(paths::basename(path, ext.value_or("")));
}

CommandResult resolve_directory(CommandHost& host, const Invocation& inv) {
    const auto dir_arg = arg(inv, "directory");
    const auto number = TRY(read_u32_arg(dir_arg));
    // The range is checked before the cast, so the enum only ever receives values 1 through 23.
    if (number < paths::kFirstBaseDirectory || number > paths::kLastBaseDirectory)
        return base::err(invalid_arg_value(dir_arg, nlohmann::json(number), "a base directory from 1 to 23"));
    const auto sub = TRY(read_optional_string_arg(arg(inv, "path"))).value_or("");
    const auto base = TRY(paths::base_directory(
        static_cast<paths::BaseDirectory>(number), paths::process_environment(host.app().identity().identifier)));
    const std::string parts[] = {base, sub};
    // An empty `path` returns the base unchanged; otherwise join also normalizes, e.g. base
    // "/h/.config" with "a/../b" gives "/h/.config/b".
    return nlohmann::json(sub.empty() ? base : paths::join(parts));
}

constexpr CommandRow kPath[] = {
    {"basename", basename},
    {"dirname", one_path<paths::dirname>},
    {"extname", one_path<paths::extname>},
    {"is_absolute", is_absolute},
    {"join", join},
    {"normalize", one_path<paths::normalize>},
    {"resolve", resolve},
    {"resolve_directory", resolve_directory},
};

}  // namespace

std::span<const CommandRow> path_commands() { return kPath; }

}  // namespace shell::commands
