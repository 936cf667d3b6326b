#pragma once
// Tells when the web engine's network process dies. The engine says so nowhere (the web
// context has no signal for it; web-process-terminated is the web process's), and a load
// in flight then fails inside the engine, or ends without the scripts it was fetching.
// So the watch finds the process among this program's children by its name (a sandbox's
// launcher may sit in between) and waits on a pidfd of it, which reaps nothing: the
// engine's own wait for its child is left alone.

#include <sys/types.h>

#include "base/glib_ptr.h"
#include "base/unique_fd.h"

#include <functional>
#include <list>

namespace shell::gtk {

class NetworkProcessWatch {
public:
    explicit NetworkProcessWatch(std::function<void()> on_gone) : on_gone_(std::move(on_gone)) {}
    NetworkProcessWatch(const NetworkProcessWatch&) = delete;
    NetworkProcessWatch& operator=(const NetworkProcessWatch&) = delete;

    // Watches the network processes not watched yet: the engine starts one when a load
    // needs it, and another after one died.
    void look();
    // Whether a watched process has ended though its end was not told yet; it is then
    // not told. The engine may end a load without the scripts it was fetching before the
    // end reaches this watch, and that load has to know.
    bool take_ended();

private:
    struct Watched {
        pid_t pid = 0;
        base::UniqueFd pidfd;
        base::SourceId source;
    };
    static gboolean on_exit(gint fd, GIOCondition, gpointer self);

    std::function<void()> on_gone_;
    std::list<Watched> watched_;  // stable addresses: nothing else refers to an entry
};

}  // namespace shell::gtk
