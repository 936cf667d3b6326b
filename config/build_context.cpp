/*
 * Assembles the application context from compile-time constants. build_configuration supplies the
 * configuration, and the caller's asset table backs an owned EmbeddedAssets store. The icon group
 * yields the window icon, the version constant becomes package information, and build_authority
 * pairs the manifest map with the grant table. Each piece is moved into the returned AppContext.
 */
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/panic.h"
#include "config/build_settings.h"
#include "config/context.h"
#include "config/permissions/permissions.h"

namespace dorvi {

namespace {

shell::PermissionAuthority build_authority() {
    shell::ManifestMap manifests = build_manifest_map();
    shell::ResolvedGrants grants;
    try {
        std::optional<std::string_view> dev_host;
        // Only development builds name a development host; otherwise dev_host stays empty and
        // build_allowed_commands writes no grant for the development server.
        if (build_settings::kDevGrant) dev_host = build_settings::kDevHost;
        grants.allowed = build_allowed_commands(GrantHosts{build_settings::kSiteHost, dev_host});
    } catch (const shell::GrantPatternError& error) {
        // A grant pattern that fails to parse ends start-up here with the parser's text instead of
        // yielding a partial permission table.
        base::panic(error.what());
    }
    return shell::build_permission_authority(std::move(manifests), std::move(grants));
}

}  // namespace

shell::AppContext build_context(const shell::AssetTable& assets) {
    shell::AppConfiguration configuration = build_configuration();
    auto store = std::make_unique<shell::EmbeddedAssets>(assets);
    std::optional<base::Image> icon = shell::load_default_window_icon(app_icon_group());

    const std::string version_text(build_settings::kVersion);
    shell::PackageInfo package_info{
        std::string("Dorvi"),
        base::expect_ok(shell::parse_version(version_text)),
        "you",
        shell::kTemplateDescription,
        "app",
    };

    shell::PermissionAuthority authority = build_authority();

    return shell::AppContext{
        std::move(configuration),
        std::move(store),
        std::move(icon),
        std::nullopt,
        std::nullopt,
        std::move(package_info),
        std::move(authority),
        std::span<const std::string_view>(GLOBAL_API_SCRIPTS),
    };
}

}  // namespace dorvi
