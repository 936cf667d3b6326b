#pragma once
// A tiny HTTP/1.0 file server on a loopback address, for test pages. Serves files of one
// directory by name; anything else is 404. Serves each connection on a thread of its own.
// The query may ask for more: "attachment=NAME" serves the file as an attachment named
// NAME (percent-encoded); "stall" sends the headers and half of the file, then waits
// until the client goes (at most 20 s); "no-content" answers 204 with no body;
// "unauthorized" answers 401 with the file, asking for a Basic login.

#include <gio/gio.h>

#include <string>

#include "loopback_service.h"

namespace shell_test {

class LoopbackServer {
public:
    // Listens on 127.0.0.1:port. Throws when the port is taken.
    LoopbackServer(std::string root, int port);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

private:
    void serve(GSocketConnection* connection) const;

    std::string root_;
    LoopbackService service_;  // last: it stops serving before the root goes
};

}  // namespace shell_test
