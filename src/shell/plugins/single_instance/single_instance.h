#pragma once
// One running instance per application identifier. The first launch listens on a Unix
// domain socket in a private runtime directory; every later launch hands its working
// directory, arguments and startup-notification id over to it, waits for the
// acknowledgement and is then expected to exit with code 0.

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
    // DESKTOP_STARTUP_ID (pass startup_id yourself when the toolkit already took it).
    static LaunchInfo current();
};

using SecondLaunchHandler = std::function<void(LaunchInfo)>;

struct SingleInstanceOptions {
    int lookup_attempts = 40;
    std::chrono::milliseconds lookup_pause{25};
    std::chrono::milliseconds ack_timeout{10000};
    // Where the runtime directory lives; empty: $XDG_RUNTIME_DIR, else a private
    // directory under /tmp keyed by the user id.
    std::filesystem::path runtime_root;
};

// How a later launch's hand-over ended. The launch exits with code 0 in every case.
enum class HandOver { Delivered, NotFound, TimedOut, Failed };
const char* to_string(HandOver outcome);

class SingleInstance {
public:
    // The first instance: the caller keeps the object for the life of the program.
    // A later launch: `primary` is empty and `hand_over` says how the hand-over went.
    struct Outcome {
        std::unique_ptr<SingleInstance> primary;
        HandOver hand_over = HandOver::Delivered;
        std::string detail;  // why a hand-over did not arrive, for diagnostics
        bool is_primary() const { return primary != nullptr; }
    };

    // Decides once whether this is the first instance of `identifier`. The handler runs
    // on `context` (default: the global main context, the GTK loop's), one launch at a
    // time, and the launch is acknowledged after it returns. A later launch blocks the
    // caller for at most the look-up and the acknowledgement time-outs.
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
