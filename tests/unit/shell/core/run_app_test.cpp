// The bridge from the configuration's context: the configured windows, the identity, and
// the real permission checker consulted with the engine's origin for every call.

#include <gtest/gtest.h>

#include "fixture.h"
#include "shell/core/run_app.h"
#include "shell/url/glob.h"

namespace shell::test {
namespace {

// The grant covers only windows matching the "main" pattern; the other fields are left empty.
CommandGrant grant(GrantOrigin origin) {
    CommandGrant g{std::move(origin), {}, {}, std::nullopt};
    g.window_patterns.push_back(compile_window_pattern("main").value());
    return g;
}

// Grants "plugin:app|version" to the program's own content and to one remote site only; every
// other command or origin has no grant.
std::shared_ptr<AppContext> small_context() {
    ResolvedGrants grants;
    std::vector<CommandGrant> list;
    list.push_back(grant(LocalOrigin{}));
    list.push_back(grant(parse_remote_origin("https://site.example").value()));
    (void)insert_command_grants(grants.allowed, "plugin:app|version", std::move(list));
    auto context = std::make_shared<AppContext>(AppContext{
        .configuration = {},
        .assets = nullptr,
        .default_window_icon = std::nullopt,
        .icon_bytes = std::nullopt,
        .secondary_icon = std::nullopt,
        .package_info = {},
        .authority = build_permission_authority({}, std::move(grants)),
        .global_api_scripts = std::nullopt,
    });
    context->configuration.productName = "Probe";
    context->configuration.identifier = "org.example.probe";
    context->configuration.app.windows.emplace_back();
    context->configuration.app.windows.back().label = "main";
    context->package_info.version = parse_version("1.0.12").value();
    return context;
}

TEST(ContextBridge, ChecksEveryCallWithTheEnginesOrigin) {
    // settings_from_context turns the context's window list, product name, identifier and package
    // version into AppSettings.
    AppSettings settings = settings_from_context(small_context());
    ASSERT_EQ(settings.windows.size(), 1u);
    EXPECT_EQ(settings.windows[0].label, "main");
    EXPECT_EQ(settings.identity.name, "Probe");
    EXPECT_EQ(settings.identity.version, "1.0.12");
    EXPECT_EQ(settings.identity.identifier, "org.example.probe");

    // MockShell adds its own "main" window; drop the context's to keep one.
    settings.windows.clear();
    MockShell shell({}, std::move(settings));
    shell.start();
    struct Case {
        const char* key;
        PageOrigin origin;
        std::string answer;
    };
    // Path and query do not matter for the remote origin; another scheme, another host or the
    // "null" origin are all refused. A command with no "plugin:" prefix passes the check from own
    // content only to be not found, while a remote page is refused by the ACL.
    const Case cases[] = {
        {"plugin:app|version", PageOrigin::own_content(), R"("1.0.12")"},
        {"plugin:app|version", PageOrigin::remote("https://site.example/page?q=1"), R"("1.0.12")"},
        {"plugin:app|version", PageOrigin::remote("http://site.example"),
         json_string("Command plugin:app|version not allowed by ACL")},
        {"plugin:app|version", PageOrigin::remote("https://other.example"),
         json_string("Command plugin:app|version not allowed by ACL")},
        {"plugin:app|version", PageOrigin::remote("null"),
         json_string("Command plugin:app|version not allowed by ACL")},
        {"plugin:app|name", PageOrigin::own_content(),
         json_string("Command plugin:app|name not allowed by ACL")},
        // No "plugin:" prefix from the program's own content goes unchecked, and no such
        // command exists.
        {"version", PageOrigin::own_content(), json_string("Command version not found")},
        {"version", PageOrigin::remote("https://site.example"),
         json_string("Command version not allowed by ACL")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from " + (c.origin.local ? "own content" : c.origin.url));
        EXPECT_EQ(shell.call(c.key, "{}", c.origin)->text(), c.answer);
    }
}

}  // namespace
}  // namespace shell::test
