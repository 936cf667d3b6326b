#pragma once
// Which frames may load the invocation scheme at all: a content rule that the engine applies
// in the web process, so a request of any other frame (with its body) never leaves it. The
// origin gate still decides every request that passes.
//
// The engine's rules know a frame by its address, as regular expressions of their own small
// dialect. Each granted origin pattern becomes prefixes that admit at least every address
// the pattern admits (and the same inside a blob: address); a pattern too intricate for that
// leaves the whole rule out, the gate alone deciding as before.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/url/url_pattern.h"

namespace shell::gtk {

// The address prefixes of frames that may load the scheme: the program's own content when
// `local`, and the pages the remote patterns admit. nullopt when a pattern cannot be told so.
std::optional<std::vector<std::string>> granted_frame_prefixes(const std::vector<UrlPattern>& remotes, bool local);

// The engine's rule list: every load of `scheme` from a frame whose address matches none of
// the prefixes is blocked.
std::string invoke_filter_rules(const std::string& scheme, const std::vector<std::string>& frame_prefixes);

// The compiled rule list, with the folder of its own where the engine keeps it; both go
// with this object.
class InvokeFilter {
public:
    // Compiles the rules before returning, running the loop's context meanwhile (before any
    // window exists, so that the first page already loads under the rule). Null when the
    // engine cannot.
    static std::unique_ptr<InvokeFilter> compile(const std::string& rules);
    ~InvokeFilter();
    InvokeFilter(const InvokeFilter&) = delete;
    InvokeFilter& operator=(const InvokeFilter&) = delete;

    WebKitUserContentFilter* filter() const { return filter_.get(); }

private:
    struct FilterUnref {
        void operator()(WebKitUserContentFilter* filter) const noexcept { webkit_user_content_filter_unref(filter); }
    };

    InvokeFilter() = default;
    std::string folder_;
    std::unique_ptr<WebKitUserContentFilter, FilterUnref> filter_;
};

}  // namespace shell::gtk
