// This program's configuration values.

#include <filesystem>
#include <string>
#include <utility>

#include "base/panic.h"
#include "config/build_settings.h"
#include "config/context.h"
#include "config/program.h"

namespace dorvi {

namespace {

constexpr std::string_view kProductName = "Dorvi";
constexpr std::string_view kIdentifier = "space.dorvimesh.app";

std::string site_url(std::string_view path) {
    return std::string("https://").append(build_settings::kSiteHost).append(path);
}

// The window carries kMainWindowLabel, the label every grant's window pattern is compiled from, so
// window and grants change together.
shell::WindowConfig main_window() {
    shell::WindowConfig window;
    window.label = std::string(kMainWindowLabel);
    window.url = base::expect_ok(shell::parse_url(site_url("/")));
    window.title = std::string(kProductName);
    window.width = 1200;
    window.height = 800;
    window.minWidth = 640;
    window.minHeight = 480;
    // The start-up draws its own title bar into the page.
    window.decorations = false;
    return window;
}

shell::BuildSection build_section() {
    shell::BuildSection build;
    build.devServerUrl = base::expect_ok(shell::parse_url(std::string("http://")
                                                                .append(build_settings::kDevHost)
                                                                .append(":")
                                                                .append(kDevPort)
                                                                .append("/")));
    build.localContentDir = std::filesystem::path("../dist");
    return build;
}

shell::BundleSection bundle_section() {
    shell::BundleSection bundle;
    bundle.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                   "icons/icon.ico"};
    bundle.linuxPackage = shell::LinuxBundle{};
    bundle.macOSPackage = shell::MacOsBundle{};
    bundle.iOSPackage = shell::IosBundle{};
    return bundle;
}

shell::PluginSettings plugin_settings() {
    nlohmann::json updater = nlohmann::json::object();
    // One endpoint under the site host; the updater's public key is a build setting, so changing
    // keys means rebuilding.
    updater["endpoints"] = nlohmann::json::array({site_url("/updates/latest.json")});
    updater["pubkey"] = std::string(build_settings::kUpdaterPubkey);
    shell::PluginSettings plugins;
    plugins.emplace("updater", std::move(updater));
    return plugins;
}

}  // namespace

shell::AppConfiguration build_configuration() {
    std::string product_name(kProductName);
    std::string second_product_name(kProductName);
    std::string version(build_settings::kVersion);
    std::string identifier(kIdentifier);

    shell::WindowConfig window = main_window();

    shell::AppSection app;
    // The program has exactly one window, so one slot is reserved.
    app.windows.reserve(1);
    app.windows.push_back(std::move(window));
    app.withGlobalApi = true;

    shell::BuildSection build = build_section();
    shell::BundleSection bundle = bundle_section();
    shell::PluginSettings plugins = plugin_settings();

    // Every section is built by its own helper first, then moved into the configuration; nothing
    // here depends on the order of these assignments.
    shell::AppConfiguration configuration;
    configuration.productName = std::move(product_name);
    configuration.secondProductName = std::move(second_product_name);
    configuration.version = std::move(version);
    configuration.identifier = std::move(identifier);
    configuration.app = std::move(app);
    configuration.build = std::move(build);
    configuration.bundle = std::move(bundle);
    configuration.plugins = std::move(plugins);
    return configuration;
}

}  // namespace dorvi
