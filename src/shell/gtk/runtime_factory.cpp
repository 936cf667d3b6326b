/*
 * Builds GtkRuntimeOptions from an application context and wraps GtkRuntime creation as a
 * RuntimeFactory. The closures it makes capture the context's shared_ptr, so the context stays
 * alive as long as the runtime keeps them. create_runtime hands the options to GtkRuntime::create,
 * and runtime_factory returns a callable that does this for each context it is given and turns the
 * result into a Runtime.
 */
#include "shell/gtk/runtime_factory.h"

#include "shell/context/app_context.h"
#include "shell/gtk/bridge/invoke_filter.h"
#include "shell/url/url.h"

namespace shell::gtk {

GtkRuntimeOptions runtime_options_from_context(const std::shared_ptr<const AppContext>& context,
                                               NotificationDecision allow_notifications) {
    GtkRuntimeOptions options;
    // Scripts are added only when the global API is on and the context has scripts.
    if (context->configuration.app.withGlobalApi && context->global_api_scripts) {
        for (const auto script : *context->global_api_scripts) options.page_scripts.emplace_back(script);
    }
    // Shares ownership with the context, which outlives every request it serves.
    if (context->assets) options.assets = std::shared_ptr<const AssetStore>(context, context->assets.get());
    // An empty decision leaves allow_notifications empty.
    if (allow_notifications) {
        options.allow_notifications = [context, allow = std::move(allow_notifications)](
                                          std::string_view label, const PageOrigin& origin) {
            return allow(*context, label, origin);
        };
    }
    options.window_icon = context->default_window_icon;
    options.admits_origin = [context](const PageOrigin& origin) {
        // Local pages are judged as one LocalOrigin; a remote address that does not parse is
        // refused.
        if (origin.local) return context->authority.admits_origin(LocalOrigin{});
        auto url = parse_url(origin.url);
        return url && context->authority.admits_origin(*url);
    };
    // Taken once, when the options are made.
    options.invoke_frames =
        granted_frame_prefixes(context->authority.admitted_remotes(), context->authority.admits_local());
    return options;
}

base::Result<std::unique_ptr<GtkRuntime>> create_runtime(const std::shared_ptr<const AppContext>& context,
                                                         NotificationDecision allow_notifications) {
    return GtkRuntime::create(runtime_options_from_context(context, std::move(allow_notifications)));
}

RuntimeFactory runtime_factory(NotificationDecision allow_notifications) {
    return [allow = std::move(allow_notifications)](
               std::shared_ptr<const AppContext> context) -> base::Result<std::unique_ptr<Runtime>> {
        // `allow` is copied into each call, so the factory can make many runtimes.
        auto runtime = create_runtime(context, allow);
        if (!runtime) return base::err(std::move(runtime).error());
        // The GtkRuntime pointer converts to a Runtime pointer.
        return std::unique_ptr<Runtime>(std::move(runtime).value());
    };
}

}  // namespace shell::gtk
