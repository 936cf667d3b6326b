#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <variant>

#include "base/glib_ptr.h"
#include "config/build_settings.h"
#include "config/context.h"
#include "config/permissions/permissions.h"
#include "config/program.h"
#include "shell/core/run_app.h"
#include "shell/page_api/page_api.h"

// Built once per configuration library; each build names its own suite.
#ifndef CONTEXT_SUITE
#define CONTEXT_SUITE ConfigContext
#endif

namespace {

namespace settings = dorvi::build_settings;

const shell::AppContext& context() {
    static const shell::AppContext built = dorvi::build_context(dorvi::embedded_assets());
    return built;
}

const shell::WindowConfig& main_window() { return context().configuration.app.windows.at(0); }

TEST(CONTEXT_SUITE, IdentityTexts) {
    const shell::AppConfiguration& c = context().configuration;
    EXPECT_FALSE(c.schema);
    EXPECT_EQ(c.productName, "Dorvi");
    EXPECT_EQ(c.secondProductName, "Dorvi");
    EXPECT_EQ(c.version, "1.0.12");
    EXPECT_EQ(c.identifier, "space.dorvimesh.app");
}

// What the shell makes of the context: the application's name, version and identifier, and
// the one window under its label.
TEST(CONTEXT_SUITE, NamesTheApplicationToTheShell) {
    const auto shared = std::make_shared<const shell::AppContext>(dorvi::build_context(dorvi::embedded_assets()));
    const shell::AppSettings settings = shell::settings_from_context(shared);
    EXPECT_EQ(settings.identity.name, "Dorvi");
    EXPECT_EQ(settings.identity.version, "1.0.12");
    EXPECT_EQ(settings.identity.identifier, "space.dorvimesh.app");
    ASSERT_EQ(settings.windows.size(), 1u);
    EXPECT_EQ(settings.windows[0].label, dorvi::kMainWindowLabel);
}

TEST(CONTEXT_SUITE, OneFramelessWindowMainOnTheSite) {
    const shell::AppSection& app = context().configuration.app;
    ASSERT_EQ(app.windows.size(), 1u);
    const shell::WindowConfig& w = main_window();
    EXPECT_EQ(w.label, "main");
    ASSERT_TRUE(std::holds_alternative<shell::Url>(w.url)) << "the window starts on the site, not on local content";
    const shell::Url& url = std::get<shell::Url>(w.url);
    EXPECT_EQ(url.href(), "https://" + std::string(settings::kSiteHost) + "/");
    EXPECT_EQ(url.pathname(), "/");
    EXPECT_EQ(w.title, "Dorvi");
    EXPECT_EQ(w.width, 1200.0);
    EXPECT_EQ(w.height, 800.0);
    EXPECT_EQ(w.minWidth, 640.0);
    EXPECT_EQ(w.minHeight, 480.0);
    EXPECT_FALSE(w.x);
    EXPECT_FALSE(w.y);
    EXPECT_FALSE(w.center);
    EXPECT_FALSE(w.maxWidth);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.create && w.visible && w.focus && w.shadow);
    EXPECT_TRUE(app.withGlobalApi);
    EXPECT_FALSE(app.trayIconSettings);
    EXPECT_FALSE(app.security.csp);
    EXPECT_TRUE(app.security.capabilities.empty());
}

TEST(CONTEXT_SUITE, WindowKeysLeftAtTheShellDefaults) {
    // Every key the program does not set keeps the shell's default.
    shell::WindowConfig expected;
    expected.label = "main";
    expected.url = main_window().url;
    expected.title = "Dorvi";
    expected.width = 1200;
    expected.height = 800;
    expected.minWidth = 640;
    expected.minHeight = 480;
    expected.decorations = false;
    const shell::WindowConfig& w = main_window();
    EXPECT_EQ(w.dragDropEnabled, expected.dragDropEnabled);
    EXPECT_EQ(w.fullscreen, expected.fullscreen);
    EXPECT_EQ(w.transparent, expected.transparent);
    EXPECT_EQ(w.alwaysOnTop, expected.alwaysOnTop);
    EXPECT_EQ(w.skipTaskbar, expected.skipTaskbar);
    EXPECT_EQ(w.titleBarStyle, expected.titleBarStyle);
    EXPECT_EQ(w.scrollBarStyle, expected.scrollBarStyle);
    EXPECT_EQ(w.incognito, expected.incognito);
    EXPECT_EQ(w.useHttpsScheme, expected.useHttpsScheme);
    EXPECT_EQ(w.allowLinkPreview, expected.allowLinkPreview);
    EXPECT_EQ(w.generalAutofillEnabled, expected.generalAutofillEnabled);
    EXPECT_FALSE(w.devtools || w.proxyUrl || w.userAgent || w.dataDirectory || w.backgroundColor);
    // And the shell's defaults are what the program changes from.
    shell::WindowConfig shell_default;
    EXPECT_EQ(shell_default.width, 800.0);
    EXPECT_EQ(shell_default.height, 600.0);
    EXPECT_TRUE(shell_default.decorations);
    EXPECT_EQ(std::get<shell::AppPath>(shell_default.url).path, "index.html");
    EXPECT_EQ(shell_default.title, shell::kShellAppName);
}

TEST(CONTEXT_SUITE, BuildBundleAndPluginSettings) {
    const shell::AppConfiguration& c = context().configuration;
    ASSERT_TRUE(c.build.devServerUrl);
    const std::string dev_url = c.build.devServerUrl->href();
    EXPECT_EQ(dev_url, "http://" + std::string(settings::kDevHost) + ":3000/");
    EXPECT_EQ(c.build.localContentDir, std::filesystem::path("../dist"));
    EXPECT_FALSE(c.build.runner || c.build.beforeDevCommand || c.build.features);
    EXPECT_FALSE(c.build.removeUnusedCommands);
    EXPECT_TRUE(c.build.watchLocalContent);

    EXPECT_EQ(c.bundle.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                       "icons/128x128@2x.png", "icons/icon.icns",
                                                       "icons/icon.ico"}));
    EXPECT_EQ(c.bundle.linuxPackage.rpm.release, "1");
    EXPECT_EQ(c.bundle.macOSPackage.minimumSystemVersion, "10.13");
    EXPECT_EQ(c.bundle.macOSPackage.dmg.windowSize, (shell::LogicalSize{660, 400}));
    EXPECT_EQ(c.bundle.iOSPackage.minimumSystemVersion, "15.0");
    EXPECT_FALSE(c.bundle.publisher);

    ASSERT_EQ(c.plugins.size(), 1u);
    const nlohmann::json& updater = c.plugins.at("updater");
    ASSERT_TRUE(updater.is_object());
    // Members ordered by key, exactly these two; endpoints a list of one.
    EXPECT_EQ(updater.dump(), nlohmann::json::object({
                                  {"endpoints", {"https://" + std::string(settings::kSiteHost) + "/updates/latest.json"}},
                                  {"pubkey", std::string(settings::kUpdaterPubkey)},
                              }).dump());
    EXPECT_EQ(updater.begin().key(), "endpoints");
    EXPECT_TRUE(updater.at("endpoints").is_array());
}

TEST(CONTEXT_SUITE, UpdaterKeyIsAMinisignPublicKeyFile) {
    const std::string key = context().configuration.plugins.at("updater").at("pubkey");
    EXPECT_EQ(key.size(), 152u);
    EXPECT_EQ(key.find('\n'), std::string::npos);
    gsize size = 0;
    base::GCharPtr raw(reinterpret_cast<gchar*>(g_base64_decode(key.c_str(), &size)));
    const std::string file(raw.get(), size);
    // "untrusted comment: ..." then the key line: base64 of "Ed", an 8-byte id, 32 key bytes.
    ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
    const std::size_t line_end = file.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    std::string key_line = file.substr(line_end + 1);
    if (key_line.ends_with('\n')) key_line.pop_back();
    base::GCharPtr key_raw(reinterpret_cast<gchar*>(g_base64_decode(key_line.c_str(), &size)));
    ASSERT_EQ(size, 42u);
    EXPECT_EQ(std::string(key_raw.get(), 2), "Ed");
}

TEST(CONTEXT_SUITE, PackageInfo) {
    const shell::PackageInfo& p = context().package_info;
    EXPECT_EQ(p.name, "Dorvi");
    EXPECT_EQ(p.version, *shell::parse_version("1.0.12"));
    EXPECT_GT(p.version, *shell::parse_version("1.0.9"));
    EXPECT_TRUE(p.version.pre.empty() && p.version.build.empty());
    EXPECT_EQ(p.authors, "you");
    EXPECT_EQ(p.description.size(), 11u);
    EXPECT_EQ(p.package_name, "app");
}

TEST(CONTEXT_SUITE, AssetsIconsAndScripts) {
    const shell::AppContext& c = context();
    ASSERT_TRUE(c.assets);
    EXPECT_TRUE(c.assets->get_asset("/index.html"));
    EXPECT_FALSE(c.icon_bytes);
    EXPECT_FALSE(c.secondary_icon);
    ASSERT_TRUE(c.default_window_icon);
    EXPECT_GT(c.default_window_icon->width, 0u);

    ASSERT_TRUE(c.global_api_scripts);
    ASSERT_EQ(c.global_api_scripts->size(), 4u);
    // The static scripts themselves, in order, not copies.
    const std::string_view expected[] = {shell::core_api_script(), shell::log_api_script(),
                                         shell::notification_api_script(), shell::updater_api_script()};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*c.global_api_scripts)[i].data(), expected[i].data()) << i;
        EXPECT_EQ((*c.global_api_scripts)[i].size(), expected[i].size()) << i;
        EXPECT_TRUE(expected[i].ends_with('\n')) << i;
    }
}

TEST(CONTEXT_SUITE, AuthorityHoldsEveryManifestAndGrant) {
    const shell::PermissionAuthority& a = context().authority;
    EXPECT_EQ(a.manifests().size(), 15u);
    EXPECT_EQ(a.manifests().begin()->first, "core");
    EXPECT_EQ(a.manifests().rbegin()->first, "updater");
    EXPECT_EQ(a.allowed().size(), 123u);
    const std::string site(settings::kSiteHost);
    const std::string dev = "http://" + std::string(settings::kDevHost) + ":3000";
    // The development server only in builds that grant it.
    const std::size_t count = settings::kDevGrant ? 4 : 3;
    for (const auto& [key, grants] : a.allowed()) {
        ASSERT_EQ(grants.size(), count) << key;
        EXPECT_TRUE(std::holds_alternative<shell::LocalOrigin>(grants[0].origin)) << key;
        const std::string texts[] = {"https://" + site, "https://*." + site, dev};
        for (std::size_t i = 1; i < count; ++i) {
            ASSERT_TRUE(std::holds_alternative<shell::RemoteOrigin>(grants[i].origin)) << key;
            EXPECT_EQ(std::get<shell::RemoteOrigin>(grants[i].origin).pattern_text, texts[i - 1]) << key;
        }
        for (const shell::CommandGrant& g : grants) {
            ASSERT_EQ(g.window_patterns.size(), 1u);
            EXPECT_EQ(g.window_patterns[0].text(), "main");
            EXPECT_TRUE(g.webview_patterns.empty());
            EXPECT_FALSE(g.scope_id);
        }
    }
    EXPECT_TRUE(a.denied().empty());
    EXPECT_TRUE(a.command_scopes().empty());
    EXPECT_TRUE(a.global_scopes().empty());
    EXPECT_FALSE(a.app_commands_checked());
    EXPECT_TRUE(a.allowed().contains("plugin:dorvi-screen|screen_capture_start"));
}

TEST(CONTEXT_SUITE, OutlivesTheCallersTableAndRebuildsEqual) {
    auto table = std::make_unique<shell::AssetTable>(dorvi::embedded_assets());
    shell::AppContext second = dorvi::build_context(*table);
    table.reset();
    auto page = second.assets->get_asset("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, *context().assets->get_asset("/index.html"));

    const shell::AppContext& first = context();
    EXPECT_NE(first.assets.get(), second.assets.get());
    EXPECT_EQ(second.configuration.identifier, first.configuration.identifier);
    EXPECT_EQ(second.configuration.app.windows.size(), 1u);
    EXPECT_EQ(std::get<shell::Url>(second.configuration.app.windows[0].url),
              std::get<shell::Url>(main_window().url));
    EXPECT_EQ(second.configuration.plugins, first.configuration.plugins);
    EXPECT_EQ(second.package_info.version, first.package_info.version);
    EXPECT_EQ(second.default_window_icon, first.default_window_icon);
    EXPECT_EQ(second.authority.manifests(), first.authority.manifests());
    std::set<std::string> first_keys, second_keys;
    for (const auto& entry : first.authority.allowed()) first_keys.insert(entry.first);
    for (const auto& entry : second.authority.allowed()) second_keys.insert(entry.first);
    EXPECT_EQ(first_keys, second_keys);
}

}  // namespace
