#pragma once
// This program's application context: its configuration, package information,
// permissions, embedded page, page scripts and window icon.

#include <array>
#include <string_view>

#include "shell/context/app_context.h"

namespace dorvi {

// Builds the whole context from compiled-in constants. A constant that does not parse
// throws shell::Panic with the parser's error text (a sound build has none); the start-up
// turns that into exit code 101.
shell::AppContext build_context(const shell::AssetTable& assets);

// The configuration alone (identity, window "main", app, build, bundle and plugin settings).
shell::AppConfiguration build_configuration();

// The embedded local content: "/index.html", the placeholder page, Brotli-compressed.
shell::AssetTable embedded_assets();

// The window icon images (16 to 256 pixels, PNG) compiled into the executable.
shell::IconGroup app_icon_group();

// The page scripts of the global page API, in the order the shell runs them:
// core (defines __SHELL__), log, notification, updater.
extern const std::array<std::string_view, 4> GLOBAL_API_SCRIPTS;

}  // namespace dorvi
