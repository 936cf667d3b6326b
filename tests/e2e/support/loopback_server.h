#pragma once
// A tiny HTTP/1.0 file server on a loopback address, for test pages. Serves files of one
// directory by name; anything else is 404. Runs on GIO worker threads.
// The query may ask for more: "attachment=NAME" serves the file as an attachment named
// NAME (percent-encoded); "stall" sends the headers and half of the file, then waits
// until the client goes (at most 20 s); "no-content" answers 204 with no body;
// "unauthorized" answers 401 with the file, asking for a Basic login.

#include <gio/gio.h>

#include <string>

#include "base/glib_ptr.h"

namespace shell_test {

class LoopbackServer {
public:
    // Listens on 127.0.0.1:port. Throws when the port is taken.
    LoopbackServer(std::string root, int port);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

private:
    static gboolean on_run(GThreadedSocketService*, GSocketConnection*, GObject*, gpointer self);
    std::string root_;
    base::GObjectPtr<GSocketService> service_;
};

}  // namespace shell_test
