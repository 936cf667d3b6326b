#pragma once
// Starting the application from the configuration's context.

#include <functional>
#include <memory>

#include "base/result.h"
#include "shell/context/app_context.h"
#include "shell/core/app.h"

namespace shell {

// Makes the runtime for a context (the GTK runtime in the program).
using RuntimeFactory =
    std::function<base::Result<std::unique_ptr<Runtime>>(std::shared_ptr<const AppContext> context)>;

// What the shell takes from the context: the configured windows, the identity, the
// permission checker, the plugins' settings.
AppSettings settings_from_context(std::shared_ptr<const AppContext> context);

// Builds the shell from the builder and the context (plugins initialised in order, the
// runtime made as App::build says, so a later launch may end before it exists), then
// runs the loop: at its ready event the configured windows are created and the setup hook
// runs. Error: the shell could not be built. Otherwise the exit code the loop ended with,
// for the caller to end the process with.
base::Result<int> run_app(Builder builder, AppContext context, const RuntimeFactory& make_runtime);

}  // namespace shell
