// The bridge from the configuration's context to the shell's settings.

#include "shell/core/run_app.h"

#include "shell/url/url.h"

namespace shell {

AppSettings settings_from_context(std::shared_ptr<const AppContext> context) {
    AppSettings settings;
    const AppConfiguration& config = context->configuration;
    // Each configured window is kept as a pointer into context->configuration; those pointers stay
    // valid because settings.context holds the same shared context below.
    for (const auto& window : config.app.windows)
        settings.windows.push_back(ConfiguredWindow{window.label, &window});
    // The configured product name wins; without one, the package name is used.
    settings.identity.name = config.productName.value_or(context->package_info.name);
    settings.identity.version = context->package_info.version.to_string();
    settings.identity.identifier = config.identifier;
    for (const auto& [name, value] : config.plugins) settings.plugin_config.emplace(name, value);

    const PermissionAuthority* authority = &context->authority;
    // An origin served by the shell's own scheme skips URL parsing; a remote origin the parser
    // rejects becomes nullopt.
    auto caller_origin = [](const PageOrigin& origin) -> std::optional<CallerOrigin> {
        if (origin.local) return CallerOrigin(LocalOrigin{});
        auto url = parse_url(origin.url);
        if (!url) return std::nullopt;
        return CallerOrigin(std::move(url).value());
    };
    // An unreadable origin counts as needing a check, so it is routed through check, which refuses
    // it.
    settings.check_needed = [authority, caller_origin](std::string_view key, const PageOrigin& origin) {
        auto caller = caller_origin(origin);
        return !caller || authority->requires_check(key, *caller);
    };
    settings.check = [authority, caller_origin](std::string_view key, std::string_view window_label,
                                                std::string_view webview_label,
                                                const PageOrigin& origin)
        -> base::Result<std::vector<CommandGrant>> {
        // An origin the URL parser cannot read (an opaque one among them) matches no grant.
        auto caller = caller_origin(origin);
        if (!caller) return base::err(command_not_allowed_message(key));
        return authority->check(key, window_label, webview_label, *caller);
    };
    // This must come after every use of context in this function, since the move leaves it null;
    // the authority pointer captured above lives as long as this shared context.
    settings.context = std::move(context);
    return settings;
}

base::Result<int> run_app(Builder builder, AppContext context, const RuntimeFactory& make_runtime) {
    auto shared = std::make_shared<const AppContext>(std::move(context));
    // make_runtime is captured by reference, so it must outlive App::build; the runtime gets the
    // same shared context as the settings.
    auto app = App::build(std::move(builder), settings_from_context(shared),
                          [&make_runtime, shared] { return make_runtime(shared); });
    // A build failure is returned as the error; otherwise the loop's exit code is returned.
    if (!app) return base::err(std::move(app).error());
    return (*app)->run();
}

}  // namespace shell
