#pragma once
// The shell with the application's real plugins (notification, updater, window capture), the
// updater pointed at a loopback address where nothing answers, and a test page served on
// the granted development origin.

#include <functional>
#include <memory>

#include "loopback_server.h"
#include "shell_harness.h"

namespace shell_test {

inline const std::string kPage = "http://localhost:3000/app.html";

// Runs the shell with the real plugins; `body` runs once the page has loaded.
int run_with_plugins(Recorder& recorder, const std::function<void(Session&)>& body);

}  // namespace shell_test
