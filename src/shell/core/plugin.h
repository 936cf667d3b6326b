#pragma once
// Plugins: a name, a command handler for the keys "plugin:NAME|COMMAND", and a setup hook
// run once while the shell is built, in the order the plugins were added.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/core/handles.h"
#include "shell/core/invoke.h"

namespace shell {

// Takes the invocation over. True: it was answered, or its resolver handed to a task that
// answers. False: not this plugin's command; the invocation is released unanswered and
// the shell answers "Command {} not found". Called on the loop thread with the shell's
// plugin table locked, so two calls of one handler never overlap.
using InvokeHandler = std::function<bool(Invocation)>;

// Given to a plugin's setup hook: an application handle of its own and the plugin's raw
// configuration (the configuration's plugin settings under the plugin's name; null when
// there are none).
struct PluginSetupContext {
    AppHandle app;
    std::shared_ptr<const nlohmann::json> config;
};

// Runs once while the shell is built, before any window exists. An error stops the build.
using PluginSetup = std::function<base::Result<void>(AppHandle& app, PluginSetupContext context)>;

class PluginBuilder;

class Plugin {
public:
    const std::string& name() const { return name_; }
    const InvokeHandler& invoke_handler() const { return handler_; }
    const PluginSetup& setup() const { return setup_; }
    bool runs_before_runtime() const { return before_runtime_; }

private:
    friend base::Result<Plugin> try_build_plugin(PluginBuilder builder);
    Plugin() = default;
    std::string name_;
    InvokeHandler handler_;
    PluginSetup setup_;
    bool before_runtime_ = false;
};

class PluginBuilder {
public:
    explicit PluginBuilder(std::string name);

    // set_plugin_invoke_handler: replaces the handler (the default takes no command).
    PluginBuilder& invoke_handler(InvokeHandler handler);
    // set_plugin_setup
    PluginBuilder& setup(PluginSetup setup);
    // The setup runs before the runtime is made when no plugin before it needs one, so
    // that it may end the process without a toolkit or web engine loaded. It must not use
    // the loop or the windows: posting fails then.
    PluginBuilder& before_runtime();

    const std::string& name() const { return name_; }

private:
    friend base::Result<Plugin> try_build_plugin(PluginBuilder builder);
    std::string name_;
    InvokeHandler handler_;
    PluginSetup setup_;
    bool before_runtime_ = false;
};

// Names the shell keeps for itself.
inline constexpr const char* kReservedPluginNames[] = {"core", "shell"};

PluginBuilder new_plugin_builder(std::string name);
inline void set_plugin_invoke_handler(PluginBuilder& builder, InvokeHandler handler) {
    builder.invoke_handler(std::move(handler));
}
inline void set_plugin_setup(PluginBuilder& builder, PluginSetup setup) {
    builder.setup(std::move(setup));
}
// The finished plugin, or an error for a reserved name:
// "plugin name `{name}` is reserved by the shell".
base::Result<Plugin> try_build_plugin(PluginBuilder builder);
// try_build_plugin for a plugin that must be valid: a refusal is the panic
// "valid plugin: " and the error. Every plugin's constructor ends with it.
Plugin build_plugin(PluginBuilder builder);

}  // namespace shell
