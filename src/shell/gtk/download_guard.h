#pragma once
// The engine's downloads in one web context: refused unless the page and the document
// that asked are of origins a grant admits; an allowed download lands in the user's
// download folder in a file of its own, created afresh under a name that did not exist.

#include <webkit2/webkit2.h>

#include <functional>

#include "base/glib_ptr.h"
#include "shell/gtk/uri_scheme.h"

namespace shell::gtk {

class DownloadGuard {
public:
    // `knows_view` tells whether a web view is one of the shell's; `admits` is the origin
    // gate the invocation scheme uses.
    DownloadGuard(WebKitWebContext* context, std::function<bool(WebKitWebView*)> knows_view, OriginGate admits);
    DownloadGuard(const DownloadGuard&) = delete;
    DownloadGuard& operator=(const DownloadGuard&) = delete;

private:
    static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

    std::function<bool(WebKitWebView*)> knows_view_;
    OriginGate admits_;
    base::SignalConnection started_;
};

}  // namespace shell::gtk
