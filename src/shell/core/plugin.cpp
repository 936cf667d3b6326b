// Plugin builder.

#include "shell/core/plugin.h"

#include "base/panic.h"

namespace shell {

// The default handler returns false for every invocation, so a plugin that never calls
// invoke_handler claims no command, and the shell answers "Command {} not found" for its keys.
PluginBuilder::PluginBuilder(std::string name)
    : name_(std::move(name)), handler_([](Invocation) { return false; }) {}

PluginBuilder& PluginBuilder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

PluginBuilder& PluginBuilder::setup(PluginSetup setup) {
    setup_ = std::move(setup);
    return *this;
}

PluginBuilder& PluginBuilder::before_runtime() {
    before_runtime_ = true;
    return *this;
}

PluginBuilder new_plugin_builder(std::string name) { return PluginBuilder(std::move(name)); }

// A name is refused only when it equals one of the entries in kReservedPluginNames exactly; the
// comparison is case-sensitive, so "Core" passes.
base::Result<Plugin> try_build_plugin(PluginBuilder builder) {
    for (const char* reserved : kReservedPluginNames)
        if (builder.name_ == reserved)
            return base::err("plugin name `" + builder.name_ + "` is reserved by the shell");
    // The builder comes in by value, so its name, handler and setup are moved into the plugin
    // rather than copied.
    Plugin plugin;
    plugin.name_ = std::move(builder.name_);
    plugin.handler_ = std::move(builder.handler_);
    plugin.setup_ = std::move(builder.setup_);
    plugin.before_runtime_ = builder.before_runtime_;
    return plugin;
}

Plugin build_plugin(PluginBuilder builder) {
    auto plugin = try_build_plugin(std::move(builder));
    if (!plugin) base::panic("valid plugin: " + std::move(plugin).error());
    return std::move(plugin).value();
}

}  // namespace shell
