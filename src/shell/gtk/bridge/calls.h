#pragma once
// Page calls that the engine may end before their answer arrives: a request that names its
// call (an id of its document) goes through the call book, so the command runs once and
// every later request of the same call gets its answer. A request that names none runs as
// it is, answered by its own request only.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/glib_ptr.h"
#include "shell/core/runtime.h"
#include "shell/gtk/bridge/call_book.h"

namespace shell::gtk {

class InvokeResponder;

// The request headers of a call (names as the scheme hands them on, in lower case).
inline constexpr const char* kCallHeader = "x-shell-call";
inline constexpr const char* kSettledHeader = "x-shell-taken";
// The status of a request through which no answer comes: a later request of the same call
// took its place, or the page settled the call already.
inline constexpr int kAnsweredElsewhere = 409;

class PageCalls {
public:
    using Respond = std::function<void(InvokeResult)>;

    PageCalls();
    ~PageCalls();
    PageCalls(const PageCalls&) = delete;
    PageCalls& operator=(const PageCalls&) = delete;

    // Takes the request when it names a call of its document (`secret` is the document's);
    // else false, and the caller runs it as it is. When taken, the responder is answered
    // through the book, and `run` is called when this request is the one to run the command,
    // with the function that answers it.
    bool take(WebviewId webview, const std::string& origin, const std::string& secret,
              const std::map<std::string, std::string>& headers, std::shared_ptr<InvokeResponder> responder,
              const std::function<void(Respond)>& run);

    void webview_gone(WebviewId webview);

private:
    void watch_expiry();

    CallBook book_;
    base::SourceId expiry_;  // lets old answers go, while any is kept
    std::shared_ptr<PageCalls*> self_ = std::make_shared<PageCalls*>(this);
};

}  // namespace shell::gtk
