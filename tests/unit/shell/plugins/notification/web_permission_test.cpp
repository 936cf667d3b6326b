// The web Notification API's permission follows the program's own grants.

#include <gtest/gtest.h>

#include <string>

#include "config/build_settings.h"
#include "config/context.h"
#include "shell/plugins/notification/web_permission.h"
#include "shell/url/url.h"

namespace {

TEST(NotificationWebPermission, GrantedOriginsOnly) {
    // The context is built from the embedded assets; its `authority` holds the program's grants,
    // which the permission check reads.
    const shell::AppContext context = dorvi::build_context(dorvi::embedded_assets());
    const auto& authority = context.authority;
    const auto remote = [](const std::string& url) { return shell::CallerOrigin(shell::parse_url(url).value()); };
    const std::string site(dorvi::build_settings::kSiteHost);
    const std::string dev(dorvi::build_settings::kDevHost);
    // A local page in window "main" is granted.
    EXPECT_TRUE(shell::notification::notification_permission_for(authority, shell::LocalOrigin{}, "main", "main"));
    // Only HTTPS on the site host or its subdomains is granted. Plain HTTP, a host that merely
    // begins with the site name, another dev port and an unrelated site are refused. The dev host
    // on port 3000 follows the `kDevGrant` build setting.
    const std::pair<std::string, bool> cases[] = {
        {"https://" + site + "/", true},
        {"https://app." + site + "/chat", true},
        {"http://" + dev + ":3000/", dorvi::build_settings::kDevGrant},
        {"http://" + site + "/", false},
        {"https://" + site + ".example.com/", false},
        {"http://" + dev + ":3001/", false},
        {"https://example.com/", false},
    };
    for (const auto& [url, granted] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(shell::notification::notification_permission_for(authority, remote(url), "main", "main"), granted);
    }
    // Only the window the grants name.
    EXPECT_FALSE(shell::notification::notification_permission_for(authority, shell::LocalOrigin{}, "other", "other"));
}

}  // namespace
