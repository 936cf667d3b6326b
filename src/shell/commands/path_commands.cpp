// The path namespace: path texts and the named base directories.

#include <string>
#include <unistd.h>

#include "shell/commands/command_support.h"
#include "shell/commands/paths.h"

namespace shell::commands {
namespace {

std::string current_directory() {
    std::string buffer(4096, '\0');
    if (!getcwd(buffer.data(), buffer.size())) return "/";
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}


bool one_path(Invocation& inv, std::string (*op)(std::string_view)) {
    auto path = read_string_arg(arg(inv, "path"));
    if (failed(path, inv)) return true;
    inv.resolver.resolve(nlohmann::json(op(*path)));
    return true;
}

}  // namespace

bool path_command(AppCore& core, Invocation& inv) {
    const std::string& cmd = inv.message.command;
    if (cmd == "join" || cmd == "resolve") {
        auto parts = read_string_list_arg(arg(inv, "paths"));
        if (failed(parts, inv)) return true;
        inv.resolver.resolve(nlohmann::json(cmd == "join" ? paths::join(*parts)
                                                          : paths::resolve(*parts, current_directory())));
        return true;
    }
    if (cmd == "normalize") return one_path(inv, paths::normalize);
    if (cmd == "dirname") return one_path(inv, paths::dirname);
    if (cmd == "extname") return one_path(inv, paths::extname);
    if (cmd == "is_absolute") {
        auto path = read_string_arg(arg(inv, "path"));
        if (failed(path, inv)) return true;
        inv.resolver.resolve(nlohmann::json(paths::is_absolute(*path)));
        return true;
    }
    if (cmd == "basename") {
        auto path = read_string_arg(arg(inv, "path"));
        if (failed(path, inv)) return true;
        auto ext = read_optional_string_arg(arg(inv, "ext"));
        if (failed(ext, inv)) return true;
        inv.resolver.resolve(nlohmann::json(paths::basename(*path, ext->value_or(""))));
        return true;
    }
    if (cmd == "resolve_directory") {
        const auto dir_arg = arg(inv, "directory");
        auto number = read_u32_arg(dir_arg);
        if (failed(number, inv)) return true;
        if (*number < paths::kFirstBaseDirectory || *number > paths::kLastBaseDirectory) {
            inv.resolver.reject(invalid_arg_value(dir_arg, nlohmann::json(*number), "a base directory from 1 to 23"));
            return true;
        }
        auto sub = read_optional_string_arg(arg(inv, "path"));
        if (failed(sub, inv)) return true;
        auto base = paths::base_directory(static_cast<paths::BaseDirectory>(*number), paths::process_environment(core.settings().identity.identifier));
        if (!base) {
            inv.resolver.reject_text(base.error());
            return true;
        }
        const std::string parts[] = {*base, sub->value_or("")};
        inv.resolver.resolve(nlohmann::json(sub->value_or("").empty() ? *base : paths::join(parts)));
        return true;
    }
    return false;
}

}  // namespace shell::commands
