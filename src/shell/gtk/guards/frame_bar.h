#pragma once
// What keeps frames of other origins out when a guard against them is not in place (the
// frame guard, frame_guard.h; the invocation scheme's frame rule, invoke_filter.h): from
// then on, such frames get no document at all rather than everything. The response of a
// frame's document, the top document's aside, is refused unless an origin a grant admits
// sent it; an about: document (blank, srcdoc) is its maker's, which got in, and a data: one
// has no origin a grant admits.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "base/glib_ptr.h"
#include "shell/gtk/bridge/uri_scheme.h"

namespace shell::gtk {

class FrameBar {
public:
    explicit FrameBar(OriginGate gate) : gate_(std::move(gate)) {}
    FrameBar(const FrameBar&) = delete;
    FrameBar& operator=(const FrameBar&) = delete;

    // Keeps frames of other origins out for the rest of the run, saying why (a warning).
    void close(const std::string& why);
    bool closed() const { return closed_; }

    // Whether a frame's document from `address`, the top document's aside, is refused now.
    bool refuses(std::string_view address) const;

    // Refuses on `view` what refuses() says, while the connection lives.
    base::SignalConnection watch(WebKitWebView* view);

private:
    static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer self);
    OriginGate gate_;
    bool closed_ = false;
};

}  // namespace shell::gtk
