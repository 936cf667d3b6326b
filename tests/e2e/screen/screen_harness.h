#pragma once
// The capture plugin's test application: the real shell on the real runtime (GTK,
// WebKitGTK) with the real configuration and grant table and the real dorvi-screen
// plugin, showing a test page of the granted development origin. Helpers wait on the
// loop and run JavaScript in the page.

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace screen_e2e {

inline constexpr int kDevPort = 3000;
inline constexpr const char* kDevOrigin = "http://localhost:3000";

class Session {
public:
    virtual ~Session() = default;

    // Runs the loop until the condition holds; false on time-out.
    virtual bool wait_until(const std::function<bool()>& condition, double seconds = 20) = 0;
    // Lets the loop run for a while.
    virtual void pump(double seconds) = 0;
    // Runs an async function body in the page: {"ok": value} or {"err": reason}.
    virtual nlohmann::json js(const std::string& body, double seconds = 20) = 0;
    // The X window id of the main window (its client window).
    virtual std::uint32_t main_window_xid() = 0;
    // Asks the loop to end with the code; the harness asks with 0 if the body did not.
    virtual void exit(int code) = 0;
};

// Starts the shell on `start_url`, runs `body` once that page has loaded, and returns the
// code the loop ended with (negative when the shell could not be built).
int run_screen_shell(const std::string& start_url, const std::function<void(Session&)>& body);

}  // namespace screen_e2e
