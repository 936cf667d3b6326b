#pragma once
// The GTK runtime for an application context: the context's asset store behind the
// content scheme, and its global page scripts while the global page API is on.

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "shell/core/run_app.h"
#include "shell/core/runtime.h"
#include "shell/gtk/gtk_runtime.h"

namespace shell {
struct AppContext;
}

namespace shell::gtk {

// Whether a document of `origin` in the window `label` may use the web Notification API;
// whoever composes the application decides (the runtime knows no plugin).
using NotificationDecision =
    std::function<bool(const AppContext& context, std::string_view label, const PageOrigin& origin)>;

GtkRuntimeOptions runtime_options_from_context(const std::shared_ptr<const AppContext>& context,
                                               NotificationDecision allow_notifications);
base::Result<std::unique_ptr<GtkRuntime>> create_runtime(const std::shared_ptr<const AppContext>& context,
                                                         NotificationDecision allow_notifications);

// A RuntimeFactory for shell::run_app.
RuntimeFactory runtime_factory(NotificationDecision allow_notifications);

}  // namespace shell::gtk
