#pragma once
// The GTK runtime for an application context: the context's asset store behind the
// content scheme, and its global page scripts while the global page API is on.

#include <memory>

#include "base/result.h"
#include "shell/core/runtime.h"
#include "shell/gtk/gtk_runtime.h"

namespace shell {
struct AppContext;
}

namespace shell::gtk {

GtkRuntimeOptions runtime_options_from_context(const std::shared_ptr<const AppContext>& context);
Result<std::unique_ptr<GtkRuntime>> create_runtime(const std::shared_ptr<const AppContext>& context);

// A RuntimeFactory for shell::run_app.
Result<std::unique_ptr<Runtime>> make_runtime(std::shared_ptr<const AppContext> context);

}  // namespace shell::gtk
