#pragma once
// The updater plugin "updater": the page commands check, download, install and
// download_and_install behind __SHELL__.updater.
//
// The setup reads the configuration's `updater` entry (endpoints, pubkey) and keeps the
// updater as the application's managed state. Network work runs on the async runtime's
// blocking pool; replies and progress messages go back through the shell.

#include <filesystem>

#include "base/result.h"
#include "shell/core/invoke.h"
#include "shell/core/plugin.h"
#include "shell/plugins/updater/updater.h"

namespace shell::updater {

inline constexpr const char* kPluginName = "updater";

class UpdaterBuilder {
public:
    UpdaterBuilder& pubkey(std::string key) { settings_.pubkey = std::move(key); return *this; }
    UpdaterBuilder& header(std::string name, std::string value) {
        settings_.headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    UpdaterBuilder& timeout(std::chrono::milliseconds t) { settings_.timeout = t; return *this; }
    UpdaterBuilder& executable_path(std::filesystem::path p) { settings_.executable_path = std::move(p); return *this; }
    UpdaterBuilder& root_certificates(std::filesystem::path p) {
        settings_.root_certificates = std::move(p);
        return *this;
    }
    UpdaterSettings build() const { return settings_; }

private:
    UpdaterSettings settings_;
};

// Every setting at its default.
inline UpdaterBuilder new_updater_builder() { return UpdaterBuilder(); }

// The plugin's setup hook, holding the settings. Fails on a malformed `updater` entry.
PluginSetup updater_setup(UpdaterSettings settings);

// The plugin's command dispatcher.
bool updater_invoke_handler(Invocation invocation);

// The plugin: new_plugin_builder("updater"), updater_setup holding the settings,
// updater_invoke_handler, build_plugin (a refusal is the panic "valid plugin").
Plugin build_updater_plugin(UpdaterSettings settings = new_updater_builder().build());

}  // namespace shell::updater
