#include "shell/gtk/guards/network_process_watch.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace shell::gtk {
namespace {

// The kernel keeps 15 bytes of a process's name.
constexpr const char* kNetworkProcess = "WebKitNetworkPr";
constexpr const char* kSandbox = "bwrap";

std::string name_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Every thread's children: a process is listed under the thread that started it.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
         !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path() / "children");
        for (pid_t child = 0; in >> child;) found.push_back(child);
    }
    return found;
}

// The network processes below `pid`, through at most a few sandbox launchers.
void find_network_processes(pid_t pid, int depth, std::vector<pid_t>& found) {
    for (const pid_t child : children_of(pid)) {
        const std::string name = name_of(child);
        if (name == kNetworkProcess) found.push_back(child);
        if (name == kSandbox && depth < 3) find_network_processes(child, depth + 1, found);
    }
}

}  // namespace

void NetworkProcessWatch::look() {
    std::vector<pid_t> found;
    find_network_processes(getpid(), 0, found);
    for (const pid_t pid : found) {
        if (std::any_of(watched_.begin(), watched_.end(), [&](const Watched& w) { return w.pid == pid; })) continue;
        base::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        // Gone already, or a kernel without pidfds: the load's own failure still tells.
        if (!pidfd || name_of(pid) != kNetworkProcess) continue;
        Watched& w = watched_.emplace_back();
        w.pid = pid;
        w.source = base::SourceId(g_unix_fd_add(pidfd.get(), G_IO_IN, on_exit, this));
        w.pidfd = std::move(pidfd);
        g_debug("watching the engine's network process %d", static_cast<int>(pid));
    }
}

bool NetworkProcessWatch::take_ended() {
    bool ended = false;
    for (auto it = watched_.begin(); it != watched_.end();) {
        pollfd fd{it->pidfd.get(), POLLIN, 0};
        if (poll(&fd, 1, 0) == 1) {
            g_debug("the engine's network process %d ended", static_cast<int>(it->pid));
            it = watched_.erase(it);
            ended = true;
        } else {
            ++it;
        }
    }
    return ended;
}

gboolean NetworkProcessWatch::on_exit(gint fd, GIOCondition, gpointer p) {
    auto* self = static_cast<NetworkProcessWatch*>(p);
    const auto gone = std::find_if(self->watched_.begin(), self->watched_.end(),
                                   [&](const Watched& w) { return w.pidfd.get() == fd; });
    if (gone == self->watched_.end()) return G_SOURCE_REMOVE;
    g_debug("the engine's network process %d ended", static_cast<int>(gone->pid));
    gone->source.release();
    self->watched_.erase(gone);
    if (self->on_gone_) self->on_gone_();
    return G_SOURCE_REMOVE;
}

}  // namespace shell::gtk
