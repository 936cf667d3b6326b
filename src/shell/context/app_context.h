#pragma once
// Everything the shell needs before it starts, built once and then only read.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/acl/authority.h"
#include "shell/assets/asset_table.h"
#include "shell/assets/window_icon.h"
#include "shell/context/app_configuration.h"
#include "shell/context/package_info.h"

namespace shell {

struct AppContext {
    AppConfiguration configuration;
    std::unique_ptr<AssetStore> assets;
    std::optional<base::Image> default_window_icon;
    std::optional<std::vector<std::uint8_t>> icon_bytes;
    std::optional<base::Image> secondary_icon;
    PackageInfo package_info;
    PermissionAuthority authority;
    // The page scripts run at the start of every page while the global page API is on,
    // in this order; static text.
    std::optional<std::span<const std::string_view>> global_api_scripts;
};

}  // namespace shell
