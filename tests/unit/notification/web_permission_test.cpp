// The web Notification API's permission follows the program's own grants.

#include <gtest/gtest.h>

#include "config/context.h"
#include "shell/notification/web_permission.h"
#include "shell/url/url.h"

namespace {

// Permission is decided by the authority built from the embedded assets, for an origin and a
// window label. The local origin in the main window is granted.
TEST(NotificationWebPermission, GrantedOriginsOnly) {
    const shell::AppContext context = dorvi::build_context(dorvi::embedded_assets());
    const auto& authority = context.authority;
    // Wraps a parsed URL as a remote caller origin; value() expects every URL in the table to
    // parse.
    const auto remote = [](const char* url) { return shell::CallerOrigin(shell::parse_url(url).value()); };
    EXPECT_TRUE(shell::notification::notification_permission_for(authority, shell::LocalOrigin{}, "main", "main"));
    // A remote origin must match a grant's scheme, host and port: plain http, a host that only
    // begins with the granted name, another localhost port and the loopback address are all
    // refused.
    const std::pair<const char*, bool> cases[] = {
        {"https://dorvimesh.space/", true},
        {"https://app.dorvimesh.space/chat", true},
        {"http://localhost:3000/", true},
        {"http://dorvimesh.space/", false},
        {"https://dorvimesh.space.example.com/", false},
        {"http://localhost:3001/", false},
        {"http://127.0.0.1:3000/", false},
        {"https://example.com/", false},
    };
    for (const auto& [url, granted] : cases) {
        SCOPED_TRACE(url);
        // SCOPED_TRACE above puts the failing URL into the message.
        EXPECT_EQ(shell::notification::notification_permission_for(authority, remote(url), "main", "main"), granted);
    }
    // Only the window the grants name.
    EXPECT_FALSE(shell::notification::notification_permission_for(authority, shell::LocalOrigin{}, "other", "other"));
}

}  // namespace
