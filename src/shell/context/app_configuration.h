#pragma once
// The application configuration the shell is started with. Member names are the
// configuration's key names. Default member values are the shell's defaults, so a
// program states only what it changes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/url/url.h"

namespace shell {

// The shell's own application name: the window title when a program gives none.
inline constexpr std::string_view kShellAppName = "Shell App";
// The label of a window whose definition gives none.
inline constexpr std::string_view kDefaultWindowLabel = "main";

// A path of the program's own content, served from its asset table.
struct AppPath {
    std::string path;
    friend bool operator==(const AppPath&, const AppPath&) = default;
};

// Where a window starts: a page of the program's own content or an external URL.
using WindowUrl = std::variant<AppPath, Url>;

struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
    friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

// Keep the window inside the monitor: on, or on with a margin.
using PreventOverflow = std::variant<bool, LogicalSize>;

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Color> color;
    friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

// One window definition.
struct WindowConfig {
    std::string label = std::string(kDefaultWindowLabel);
    bool create = true;
    WindowUrl url = AppPath{"index.html"};
    std::optional<std::string> userAgent;
    bool dragDropEnabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> minWidth;
    std::optional<double> minHeight;
    std::optional<double> maxWidth;
    std::optional<double> maxHeight;
    std::optional<PreventOverflow> preventOverflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = std::string(kShellAppName);
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    std::optional<std::string> windowClassname;
    bool noRedirectionBitmap = false;
    std::optional<Theme> theme;
    TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
    std::optional<LogicalPosition> trafficLightPosition;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    std::optional<std::string> tabbingIdentifier;
    std::optional<std::string> additionalBrowserArgs;
    bool shadow = true;
    std::optional<WindowEffects> windowEffects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<Url> proxyUrl;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    std::optional<bool> devtools;
    std::optional<Color> backgroundColor;
    std::optional<BackgroundThrottling> backgroundThrottling;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    std::optional<std::filesystem::path> dataDirectory;
    std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
    bool limitNavigationsToAppBoundDomains = false;
    std::optional<std::string> activityName;
    std::optional<std::string> createdByActivityName;
    std::optional<std::string> requestedBySceneIdentifier;
    bool generalAutofillEnabled = true;
};

struct AssetProtocolConfig {
    bool enable = false;
    std::vector<std::string> scope;
};

// Page security: no content-security policy and no capabilities unless a program sets them.
struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> devCsp;
    bool freezePrototype = false;
    bool dangerousDisableAssetCspModification = false;
    AssetProtocolConfig assetProtocol;
    std::vector<std::string> capabilities;
};

struct TrayIconConfig {
    std::filesystem::path iconPath;
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
};

struct AppSection {
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::optional<TrayIconConfig> trayIconSettings;
    // The GTK application id; absent: the shell sets none.
    std::optional<std::string> gtkApplicationId;
    // Put the shell's global page API (__SHELL__) into every page.
    bool withGlobalApi = false;
    bool privateApi = false;
    bool gtkAppIdFromIdentifier = false;
};

// A build step: a script, or a script with its working directory and options.
struct BuildCommandOptions {
    std::string script;
    std::optional<std::filesystem::path> cwd;
    bool wait = false;
};
using BuildCommand = std::variant<std::string, BuildCommandOptions>;

struct BuildSection {
    std::optional<std::string> runner;
    std::optional<Url> devServerUrl;
    // The directory whose files become the embedded asset table at build time.
    std::optional<std::filesystem::path> localContentDir;
    std::optional<BuildCommand> beforeDevCommand;
    std::optional<BuildCommand> beforeBuildCommand;
    std::optional<BuildCommand> beforeBundleCommand;
    std::optional<std::vector<std::string>> features;
    std::vector<std::filesystem::path> additionalWatchFolders;
    bool removeUnusedCommands = false;
    bool watchLocalContent = true;
};

// Packaging maps: installed path to source path.
using BundleFileMap = std::unordered_map<std::string, std::string>;

struct RpmBundle {
    std::string release = "1";
    std::uint32_t epoch = 0;
    std::optional<std::vector<std::string>> depends;
    std::optional<std::vector<std::string>> provides;
    std::optional<std::vector<std::string>> conflicts;
    BundleFileMap files;
};

struct LinuxBundle {
    RpmBundle rpm;
    std::optional<std::vector<std::string>> debDepends;
    std::optional<std::string> desktopTemplate;
};

struct DmgBundle {
    LogicalSize windowSize{660, 400};
    LogicalPosition appPosition{180, 170};
    LogicalPosition applicationFolderPosition{480, 170};
    std::optional<std::filesystem::path> background;
};

struct MacOsBundle {
    std::string minimumSystemVersion = "10.13";
    BundleFileMap files;
    DmgBundle dmg;
    std::optional<std::string> signingIdentity;
    std::optional<std::vector<std::string>> frameworks;
};

struct IosBundle {
    std::string minimumSystemVersion = "15.0";
    std::optional<std::string> developmentTeam;
};

struct BundleSection {
    bool active = false;
    std::vector<std::string> icon;
    std::optional<std::vector<std::string>> targets;
    std::optional<std::string> publisher;
    std::optional<std::string> homepage;
    std::optional<std::string> copyright;
    std::optional<std::string> category;
    std::optional<std::string> shortDescription;
    std::optional<std::string> longDescription;
    std::optional<std::vector<std::string>> resources;
    std::optional<std::vector<std::string>> externalBin;
    LinuxBundle linuxPackage;
    MacOsBundle macOSPackage;
    IosBundle iOSPackage;
};

// Plugin name to the plugin's settings; JSON objects keep their members ordered by key.
using PluginSettings = std::unordered_map<std::string, nlohmann::json>;

struct AppConfiguration {
    std::optional<std::string> schema;
    std::optional<std::string> productName;
    std::optional<std::string> secondProductName;
    std::optional<std::string> version;
    std::string identifier;
    AppSection app;
    BuildSection build;
    BundleSection bundle;
    PluginSettings plugins;
};

}  // namespace shell
