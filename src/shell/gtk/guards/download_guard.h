#pragma once
// The engine's downloads in one web context: refused unless the page and the document
// that asked are of origins a grant admits; an allowed download lands in the user's
// download folder in a file of its own, created afresh under a name that did not exist.
// A download that does not finish leaves nothing of its own behind, however it ends.

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>

#include "base/glib_ptr.h"
#include "shell/gtk/bridge/uri_scheme.h"

namespace shell::gtk {

class DownloadGuard {
public:
    // `knows_view` tells whether a web view is one of the shell's; `admits` is the origin
    // gate the invocation scheme uses.
    DownloadGuard(WebKitWebContext* context, std::function<bool(WebKitWebView*)> knows_view, OriginGate admits);
    // Cancels the downloads still running and removes their files.
    ~DownloadGuard();
    DownloadGuard(const DownloadGuard&) = delete;
    DownloadGuard& operator=(const DownloadGuard&) = delete;

private:
    struct Running;

    static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    // Stops following the download; its files go unless it finished.
    void settle(WebKitDownload* download, bool finished);

    std::function<bool(WebKitWebView*)> knows_view_;
    OriginGate admits_;
    // Keyed by the download, which the engine owns: a network process that dies drops it
    // without a word, and its weak reference tells.
    std::map<WebKitDownload*, std::unique_ptr<Running>> running_;
    base::SignalConnection started_;
};

}  // namespace shell::gtk
