// Loading the engine module, and the plugins whose bodies are in it.

#include "lib/engine.h"

#include <dlfcn.h>
#include <glib.h>

#include <memory>
#include <optional>
#include <utility>

#include "base/glib_ptr.h"
#include "base/panic.h"

namespace dorvi {

namespace {

std::string engine_path() {
    base::GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
    if (!exe) return kEngineModuleFile;
    base::GCharPtr dir(g_path_get_dirname(exe.get()));
    base::GCharPtr path(g_build_filename(dir.get(), kEngineModuleFile, nullptr));
    return path.get();
}

}  // namespace

base::Result<const EngineParts*> load_engine(const std::string& path) {
    // Lazy binding, as the libraries were bound when the executable linked them. Never
    // closed: its code runs until the process ends.
    void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) return base::err(std::string(::dlerror()));
    using Entry = const EngineParts* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(module, kEngineEntry));
    if (!entry) return base::err(path + " has no entry " + kEngineEntry);
    const EngineParts* parts = entry();
    if (!parts || parts->version != kEngineVersion)
        return base::err(path + " is of another build of the program");
    return parts;
}

const EngineParts& engine() {
    static const EngineParts* parts = [] {
        const std::string path = engine_path();
        auto loaded = load_engine(path);
        if (!loaded) base::exit_with_panic("the engine module " + path + " cannot be loaded: " + loaded.error());
        return loaded.value();
    }();
    return *parts;
}

shell::Plugin engine_plugin(std::string name, std::function<shell::Plugin()> load) {
    // Set up before any command can reach it: the shell initialises plugins before its loop.
    auto body = std::make_shared<std::optional<shell::Plugin>>();
    auto builder = shell::new_plugin_builder(name);
    builder.setup([body, name, load = std::move(load)](shell::AppHandle& app,
                                                       shell::PluginSetupContext context) -> base::Result<void> {
        body->emplace(load());
        if ((*body)->name() != name)
            return base::err("the engine gave the plugin `" + (*body)->name() + "` for `" + name + "`");
        if (!(*body)->setup()) return {};
        return (*body)->setup()(app, std::move(context));
    });
    builder.invoke_handler([body](shell::Invocation invocation) {
        return *body && (*body)->invoke_handler() && (*body)->invoke_handler()(std::move(invocation));
    });
    return shell::build_plugin(std::move(builder));
}

}  // namespace dorvi
