// The shell put together: the bridge with the shell's own command sets.

#include <string>

#include "shell/commands/commands.h"
#include "shell/core/app.h"
#include "shell/core/app_core.h"

namespace shell {

namespace {

// Hands over a runtime made before the build; the shell has it from the start.
RuntimeMaker made_already() {
    // A maker that always fails. It goes with a runtime that already exists, so calling it can
    // only report that.
    return []() -> base::Result<std::unique_ptr<Runtime>> { return base::err("the runtime was already made"); };
}

}  // namespace

// A null runtime is refused before any core is made.
base::Result<std::unique_ptr<App>> App::build(Builder builder, AppSettings settings, std::unique_ptr<Runtime> runtime) {
    if (!runtime) return base::err("no runtime to run the application on");
    return build_app(std::move(builder), std::move(settings), std::move(runtime), made_already());
}

// An empty maker is refused. Otherwise the runtime starts null and the maker is passed on to
// init_plugins.
base::Result<std::unique_ptr<App>> App::build(Builder builder, AppSettings settings, RuntimeMaker make_runtime) {
    if (!make_runtime) return base::err("no runtime to run the application on");
    return build_app(std::move(builder), std::move(settings), nullptr, std::move(make_runtime));
}

base::Result<std::unique_ptr<App>> App::build_app(Builder builder, AppSettings settings,
                                                  std::unique_ptr<Runtime> runtime, RuntimeMaker make_runtime) {
    std::unique_ptr<App> app(new App());
    // The core gets the settings, the runtime if one was given, and the built-in command
    // namespaces.
    app->core_ = std::make_shared<AppCore>(std::move(settings), std::move(runtime), commands::builtin_namespaces());
    app->core_->set_hooks(std::move(builder.page_load_hook_), std::move(builder.setup_hook_),
                          std::move(builder.window_event_hooks_));
    auto init = app->core_->init_plugins(std::move(builder.plugins_), make_runtime);
    if (!init) {
        // A core whose plugins fail to start is shut down before the error is returned, so no
        // half-built app is handed out.
        app->core_->shutdown();
        return base::err(std::move(init).error());
    }
    return app;
}

}  // namespace shell
