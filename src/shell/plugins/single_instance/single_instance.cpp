// The single-instance facility over a Unix domain socket.
//
// Who is first is decided by an exclusive flock on a lock file beside the socket: the
// kernel drops the lock when its holder dies, so a socket left by a crashed instance
// never blocks the next start, and of two launches at the same moment exactly one wins.

#include "shell/plugins/single_instance/single_instance.h"

#include "base/unique_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <list>
#include <optional>
#include <thread>

namespace shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kAck = 0x06;
// Connections read at a time; later ones wait in the listen queue (and a launch whose
// connect finds that full waits for room) until one of these ends.
constexpr std::size_t kMaxConnections = 16;
// A launch writes its message as soon as it connects, before it is accepted: a
// connection that has not sent a whole one a second after it was accepted is closed.
constexpr guint kMessageTimeoutMs = 1000;

struct SourceDeleter {
    void operator()(GSource* s) const noexcept {
        if (s) {
            g_source_destroy(s);
            g_source_unref(s);
        }
    }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

std::string errno_text(const char* what, int e) { return std::string(what) + ": " + g_strerror(e); }

bool valid_identifier(std::string_view id) {
    if (id.empty() || id.size() > 64 || id.front() == '.') return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// A directory only this user can enter. An existing one must be a real directory of
// ours (never followed through a symlink); a loose mode on our own directory is tightened.
base::Result<void> ensure_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return base::err(errno_text(("cannot create " + dir.string()).c_str(), errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return base::err(errno_text(("cannot inspect " + dir.string()).c_str(), errno));
    if (!S_ISDIR(st.st_mode)) return base::err(dir.string() + " is not a directory");
    if (st.st_uid != ::getuid()) return base::err(dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return base::err(errno_text(("cannot restrict " + dir.string()).c_str(), errno));
    return {};
}

// Without a runtime folder, GLib's own fallback for one: the user's cache folder, in the
// user's home. A shared folder such as /tmp would let another user take the place first.
base::Result<fs::path> runtime_root(const SingleInstanceOptions& options, bool create) {
    if (!options.runtime_root.empty()) return options.runtime_root;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') return fs::path(xdg);
    fs::path cache(g_get_user_cache_dir());
    if (!cache.is_absolute())
        return base::err("no runtime folder, and the cache folder is no absolute path: " + cache.string());
    if (create && g_mkdir_with_parents(cache.c_str(), 0700) != 0)
        return base::err(errno_text(("cannot create " + cache.string()).c_str(), errno));
    return cache;
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
    const std::string& p = path.native();
    if (p.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return true;
}

// The peer's credentials: for a launch, those of the process that made the running
// instance's listening socket.
std::optional<ucred> peer_of(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return cred;
}

bool peer_is_same_user(int fd) {
    const auto peer = peer_of(fd);
    return peer && peer->uid == ::getuid();
}

// Rounded up: a wait of this long never ends before the deadline.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
    using std::chrono::milliseconds;
    return std::max(std::chrono::ceil<milliseconds>(deadline - Clock::now()), milliseconds(0));
}

std::string duration_text(std::chrono::milliseconds d) {
    return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

// What one try of a later launch came to.
struct Try {
    enum Kind {
        Delivered,
        Absent,  // nothing listens (yet), or the instance ended the connection unanswered
        TimedOut,
        Failed,
    } kind;
    std::string detail;
};

// Waits for `events` on `fd` until the deadline; false when it passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(remaining(deadline).count()));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return true;  // the call that follows says what is wrong
    }
}

// One try: connect (waiting for room in a full listen queue), send the launch, wait for
// the acknowledgement, all before the deadline.
Try try_hand_over(const sockaddr_un& addr, const std::string& message, Clock::time_point deadline,
                  std::chrono::milliseconds timeout) {
    const auto left = remaining(deadline);
    const std::string waited = duration_text(timeout);
    if (left.count() <= 0) return {Try::TimedOut, "no running instance answered in " + waited};
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {Try::Failed, errno_text("socket", errno)};
    // A blocking connect waits while the instance's listen queue is full, for as long as
    // the send time-out lets it (never 0, which is no limit).
    const timeval limit{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        return {Try::Failed, errno_text("setsockopt", errno)};
    int connected;
    do {
        connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) return {Try::Absent, "no running instance answered in " + waited};
        if (errno == EAGAIN)
            return {Try::TimedOut, "the running instance did not take the launch in time (its queue stayed full, " +
                                       waited + ")"};
        return {Try::Failed, errno_text("connect", errno)};
    }
    const auto peer = peer_of(fd.get());
    if (!peer || peer->uid != ::getuid()) return {Try::Failed, "the running instance belongs to another user"};
    const std::string which = " (process " + std::to_string(peer->pid) + ", " + waited + ")";
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return {Try::Failed, errno_text("fcntl", errno)};

    for (std::size_t sent = 0; sent < message.size();) {
        if (!wait_for(fd.get(), POLLOUT, deadline))
            return {Try::TimedOut, "the running instance did not take the launch in time" + which};
        const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            return {Try::Absent, "the running instance closed without acknowledging" + which};
        if (n < 0) return {Try::Failed, errno_text("send", errno)};
        sent += static_cast<std::size_t>(n);
    }
    for (;;) {
        if (!wait_for(fd.get(), POLLIN, deadline))
            return {Try::TimedOut, "the running instance did not acknowledge in time" + which};
        char ack = 0;
        const ssize_t n = ::recv(fd.get(), &ack, 1, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n == 1 && ack == kAck) return {Try::Delivered, {}};
        if (n == 1) return {Try::Failed, "the running instance answered what is no acknowledgement" + which};
        // Ended unanswered: it quit, or found the launch too slow to come. Look again.
        return {Try::Absent, "the running instance closed without acknowledging" + which};
    }
}

}  // namespace

// The running instance: a listening socket and its connections, all on one main context.
class SingleInstance::Impl {
public:
    Impl(base::UniqueFd lock, base::UniqueFd listener, fs::path socket_path, SecondLaunchHandler handler,
         GMainContext* context)
        : lock_(std::move(lock)),
          listener_(std::move(listener)),
          socket_path_(std::move(socket_path)),
          handler_(std::move(handler)),
          context_(context ? context : g_main_context_default()) {
        listen_for_more();
    }

    ~Impl() {
        connections_.clear();
        ready_.clear();
        accept_source_.reset();
        // Still holding the lock, so the socket is ours to remove.
        ::unlink(socket_path_.c_str());
    }

    const fs::path& socket_path() const { return socket_path_; }

private:
    struct Connection {
        base::UniqueFd fd;
        std::string buffer;
        std::size_t expected = 0;  // whole message size once the header is in
        SourcePtr io;
        SourcePtr timeout;
    };
    using Connections = std::list<Connection>;

    void listen_for_more() {
        accept_source_.reset(g_unix_fd_source_new(listener_.get(), G_IO_IN));
        g_source_set_callback(accept_source_.get(), G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) {
                                  static_cast<Impl*>(self)->accept_all();
                                  return gboolean(G_SOURCE_CONTINUE);
                              }),
                              this, nullptr);
        g_source_attach(accept_source_.get(), context_);
    }

    void accept_all() {
        while (connections_.size() < kMaxConnections) {
            base::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) return;  // EAGAIN, or an error the next round may not have
            if (!peer_is_same_user(fd.get())) continue;
            connections_.emplace_back();
            auto it = std::prev(connections_.end());
            it->fd = std::move(fd);
            watch(it);
        }
        // Full: the rest wait in the listen queue until a connection ends (drop).
        accept_source_.reset();
    }

    struct Ref {
        Impl* self;
        Connections::iterator it;
    };

    void watch(Connections::iterator it) {
        auto* ref = new Ref{this, it};  // owned by the io source's destroy notifier
        it->io.reset(g_unix_fd_source_new(it->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
        g_source_set_callback(it->io.get(), G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) {
                                  auto* r = static_cast<Ref*>(data);
                                  return gboolean(r->self->on_readable(r->it));
                              }),
                              ref, [](gpointer data) { delete static_cast<Ref*>(data); });
        g_source_attach(it->io.get(), context_);

        auto* tref = new Ref{this, it};
        it->timeout.reset(g_timeout_source_new(kMessageTimeoutMs));
        g_source_set_callback(it->timeout.get(), +[](gpointer data) {
            auto* r = static_cast<Ref*>(data);
            r->self->drop(r->it);
            return gboolean(G_SOURCE_REMOVE);
        }, tref, [](gpointer data) { delete static_cast<Ref*>(data); });
        g_source_attach(it->timeout.get(), context_);
    }

    // Reads no more than the message announces; anything malformed ends the connection.
    bool on_readable(Connections::iterator it) {
        Connection& c = *it;
        for (;;) {
            const std::size_t want = c.expected ? c.expected - c.buffer.size() : 8 - c.buffer.size();
            char chunk[4096];
            const ssize_t n = ::recv(c.fd.get(), chunk, std::min(want, sizeof chunk), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
            if (n <= 0) {
                drop(it);
                return G_SOURCE_REMOVE;
            }
            c.buffer.append(chunk, static_cast<std::size_t>(n));
            if (!c.expected && c.buffer.size() == 8) {
                auto size = launch_wire::message_size(c.buffer);
                if (!size) {
                    drop(it);
                    return G_SOURCE_REMOVE;
                }
                c.expected = *size;
            }
            if (c.expected && c.buffer.size() == c.expected) {
                c.timeout.reset();
                ready_.push_back(it);
                dispatch_ready();
                return G_SOURCE_REMOVE;
            }
        }
    }

    // A launch that gave up (its time ran out while this instance was stopped or busy)
    // has closed its end; its message is still queued here, but it told its user that
    // nothing was handed over.
    static bool launch_waits(int fd) {
        pollfd p{fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
    }

    // One launch at a time, in arrival order, also when a handler spins a nested loop.
    void dispatch_ready() {
        if (dispatching_) return;
        dispatching_ = true;
        while (!ready_.empty()) {
            auto it = ready_.front();
            ready_.pop_front();
            auto launch = launch_wire::decode(it->buffer);
            if (launch && launch_waits(it->fd.get())) {
                try {
                    handler_(std::move(launch).value());
                } catch (...) {
                    // A failing handler must not take the running instance down.
                }
                const char ack = kAck;
                [[maybe_unused]] ssize_t n = ::send(it->fd.get(), &ack, 1, MSG_NOSIGNAL);
            }
            drop(it);
        }
        dispatching_ = false;
    }

    // Safe inside the connection's own source callbacks: GLib keeps a dispatching
    // source alive until its callback returns, and callers return right after.
    void drop(Connections::iterator it) {
        connections_.erase(it);
        if (!accept_source_) listen_for_more();
    }

    base::UniqueFd lock_;
    base::UniqueFd listener_;
    fs::path socket_path_;
    SecondLaunchHandler handler_;
    GMainContext* context_;
    SourcePtr accept_source_;
    Connections connections_;
    std::deque<Connections::iterator> ready_;
    bool dispatching_ = false;
};

LaunchInfo LaunchInfo::current() {
    LaunchInfo launch;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        launch.args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::error_code ec;
    launch.cwd = fs::current_path(ec).string();
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) launch.startup_id = id;
    return launch;
}

const char* to_string(HandOver outcome) {
    switch (outcome) {
    case HandOver::Delivered: return "delivered";
    case HandOver::TimedOut: return "timed out";
    case HandOver::Failed: return "failed";
    }
    return "unknown";
}

base::Result<fs::path> SingleInstance::runtime_dir(std::string_view identifier, const SingleInstanceOptions& options) {
    if (!valid_identifier(identifier))
        return base::err("identifier cannot name an instance: " + std::string(identifier));
    auto root = runtime_root(options, false);
    if (!root) return base::err(std::move(root).error());
    return *root / std::string(identifier);
}

base::Result<SingleInstance::Outcome> SingleInstance::acquire(std::string_view identifier,
                                                              SecondLaunchHandler on_second_launch, LaunchInfo launch,
                                                              SingleInstanceOptions options, GMainContext* context) {
    if (!valid_identifier(identifier))
        return base::err("identifier cannot name an instance: " + std::string(identifier));
    auto root = runtime_root(options, true);
    if (!root) return base::err(std::move(root).error());
    const fs::path dir = *root / std::string(identifier);
    if (auto made = ensure_private_dir(dir); !made) return base::err(std::move(made).error());
    const fs::path socket_path = dir / "socket";
    sockaddr_un addr{};
    if (!fill_address(socket_path, addr)) return base::err("socket path too long: " + socket_path.string());

    const fs::path lock_path = dir / "lock";
    base::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return base::err(errno_text(("cannot open " + lock_path.string()).c_str(), errno));

    // Until the lock is ours or the launch is handed over: a running instance that ends
    // meanwhile leaves its place to this launch.
    const auto deadline = Clock::now() + options.hand_over_timeout;
    std::optional<std::string> message;
    std::string absent;  // what the last try found instead of an instance to take the launch
    for (;;) {
        int locked;
        do {
            locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0) break;
        if (errno != EWOULDBLOCK) return base::err(errno_text("cannot lock the instance", errno));

        Outcome out;
        if (!absent.empty() && remaining(deadline).count() == 0) {
            out.hand_over = HandOver::TimedOut;
            out.detail = std::move(absent);
            return out;
        }
        if (!message) {
            auto encoded = launch_wire::encode(launch);
            if (!encoded) {
                out.hand_over = HandOver::Failed;
                out.detail = std::move(encoded).error();
                return out;
            }
            message = std::move(encoded).value();
        }
        Try tried = try_hand_over(addr, *message, deadline, options.hand_over_timeout);
        if (tried.kind == Try::Absent) {
            absent = std::move(tried.detail);
            std::this_thread::sleep_for(std::min(options.retry_pause, remaining(deadline)));
            continue;
        }
        out.hand_over = tried.kind == Try::Delivered ? HandOver::Delivered
                        : tried.kind == Try::Failed  ? HandOver::Failed
                                                     : HandOver::TimedOut;
        out.detail = std::move(tried.detail);
        return out;
    }

    // First instance. Whatever socket is there was left by an instance that no longer runs.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
        return base::err(errno_text("cannot remove a stale instance socket", errno));
    base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return base::err(errno_text("socket", errno));
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return base::err(errno_text(("cannot bind " + socket_path.string()).c_str(), errno));
    // A long queue: a storm of launches waits there, not in refused connects.
    if (::listen(listener.get(), SOMAXCONN) != 0) return base::err(errno_text("listen", errno));

    Outcome out;
    out.primary.reset(new SingleInstance(
        std::make_unique<Impl>(std::move(lock), std::move(listener), socket_path, std::move(on_second_launch), context)));
    return out;
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;
const fs::path& SingleInstance::socket_path() const { return impl_->socket_path(); }

}  // namespace shell
