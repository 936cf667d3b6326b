#pragma once
// One running instance per application identifier. The first launch listens on a Unix
// domain socket in a private runtime directory; every later launch hands its working
// directory, arguments and startup-notification id over to it and waits for the
// acknowledgement. A launch that was acknowledged is expected to exit with code 0; one
// that was not says why and exits with another.

#include "base/result.h"

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// What a later launch hands over.
struct LaunchInfo {
    std::vector<std::string> args;  // the whole command line, program name first
    std::string cwd;
    std::string startup_id;  // the launcher's startup-notification id; empty when none

    // This process's launch: /proc/self/cmdline, the working directory and
    // DESKTOP_STARTUP_ID (which the toolkit takes out of the environment when it opens
    // the display: ask before).
    static LaunchInfo current();
};

using SecondLaunchHandler = std::function<void(LaunchInfo)>;

struct SingleInstanceOptions {
    // How long a later launch may take, all told, to find the running instance, to wait
    // for room among its connections and for its acknowledgement.
    std::chrono::milliseconds hand_over_timeout{10000};
    // The pause before looking again for a running instance that does not listen (yet).
    std::chrono::milliseconds retry_pause{25};
    // Where the runtime directory lives; empty: $XDG_RUNTIME_DIR, else the user's cache
    // folder, as GLib's g_get_user_runtime_dir falls back (a folder in the user's home,
    // which no other user can take first).
    std::filesystem::path runtime_root;
};

// How a later launch's hand-over ended: only a delivered one was acknowledged.
enum class HandOver { Delivered, TimedOut, Failed };
const char* to_string(HandOver outcome);

class SingleInstance {
public:
    // The first instance: the caller keeps the object for the life of the program.
    // A later launch: `primary` is empty and `hand_over` says how the hand-over went.
    struct Outcome {
        std::unique_ptr<SingleInstance> primary;
        HandOver hand_over = HandOver::Delivered;
        std::string detail;  // why a hand-over was not acknowledged, to tell the user
        bool is_primary() const { return primary != nullptr; }
    };

    // Decides whether this is the first instance of `identifier`. The handler runs on
    // `context` (default: the global main context, the GTK loop's), one launch at a time,
    // and the launch is acknowledged after it returns; a launch that gave up before its
    // turn is not run. A later launch blocks the caller for at most the hand-over time-out;
    // when the running instance ends meanwhile, the launch takes its place.
    // Errors: an identifier that cannot name a file, a runtime directory that is not
    // ours or cannot be made, a socket that cannot be set up.
    static base::Result<Outcome> acquire(std::string_view identifier, SecondLaunchHandler on_second_launch,
                                         LaunchInfo launch = LaunchInfo::current(), SingleInstanceOptions options = {},
                                         GMainContext* context = nullptr);

    // The directory and the socket path used for `identifier` (exposed for tests and
    // diagnostics; the directory is created by acquire).
    static base::Result<std::filesystem::path> runtime_dir(std::string_view identifier,
                                                           const SingleInstanceOptions& options = {});

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& socket_path() const;

    class Impl;

private:
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The wire form of a hand-over, exposed for tests. A message is a 4-byte magic, a 4-byte
// big-endian body length and the body: length-prefixed cwd, startup id, then the count of
// arguments and each argument.
namespace launch_wire {
inline constexpr std::size_t kMaxMessage = 1 << 20;
inline constexpr std::size_t kMaxArgs = 8192;
base::Result<std::string> encode(const LaunchInfo& launch);
// Length of the whole message once its 8-byte header is in, or an error for a header
// that is not ours or announces too much.
base::Result<std::size_t> message_size(std::string_view header);
base::Result<LaunchInfo> decode(std::string_view message);
}  // namespace launch_wire

}  // namespace shell
