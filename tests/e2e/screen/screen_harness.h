#pragma once
// The capture plugin's test application: the shared shell harness with the real
// dorvi-screen plugin in place of the stand-in, showing a test page of the granted
// development origin.

#include <functional>
#include <string>
#include <utility>

#include "screen/plugin.h"
#include "shell_harness.h"

namespace screen_e2e {

using shell_test::kDevOrigin;
using shell_test::kDevPort;
using shell_test::Session;

// Starts the shell on `start_url`, runs `body` once that page has loaded, and returns the
// code the loop ended with (negative when the shell could not be built).
inline int run_screen_shell(const std::string& start_url, const std::function<void(Session&)>& body) {
    shell_test::Recorder recorder;
    shell_test::ShellOptions options;
    options.start_url = start_url;
    options.compose = [](shell::Builder& builder) { builder.add_plugin(screen::build_screen_plugin()); };
    return shell_test::run_shell(std::move(options), recorder, body);
}

}  // namespace screen_e2e
