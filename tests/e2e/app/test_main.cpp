// The program as these tests build it: everything as in dorvi, but the grants follow the test
// build's own site host. (The shared permission library writes its grants from the
// project-wide host setting, not from the configuration the program is linked with.)

#include <string>
#include <utility>

#include "config/build_settings.h"
#include "config/permissions/permissions.h"
#include "lib/startup.h"

int main() {
    dorvi::StartupParts parts;
    parts.context_body = [](shell::AssetTable assets) {
        shell::AppContext context = dorvi::context_thread_main(std::move(assets));
        shell::ResolvedGrants grants;
        grants.allowed = dorvi::build_allowed_commands(
            dorvi::GrantHosts{dorvi::build_settings::kSiteHost, dorvi::build_settings::kDevHost});
        context.authority = shell::build_permission_authority(dorvi::build_manifest_map(), std::move(grants));
        return context;
    };
    dorvi::run(parts);
}
