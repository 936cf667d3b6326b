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

#include "base/result.h"
#include "shell/gtk/program_folders.h"
#include "shell/url/url_pattern.h"

namespace shell::gtk {

// The address prefixes of frames that may load the scheme: the program's own content when
// `local`, and the pages the remote patterns admit. nullopt when a pattern cannot be told so.
std::optional<std::vector<std::string>> granted_frame_prefixes(const std::vector<UrlPattern>& remotes, bool local);

// The engine's rule list: every load of `scheme` from a frame whose address matches none of
// the prefixes is blocked.
std::string invoke_filter_rules(const std::string& scheme, const std::vector<std::string>& frame_prefixes);

// The name of the folder, in the program's cache folder (or a place of the run's own,
// program_folders.h), where the compiled rule list is kept.
inline constexpr const char* kInvokeFilterFolder = "invoke-filter";

// The name under which the rules compiled by this engine are kept: a digest of both, since
// the compiled form is the engine's own.
std::string invoke_filter_key(const std::string& rules, const std::string& engine_version);

// Clears `folder` of everything but one intact compiled list of `key` (its contents match
// the digest in its name), which it names; nullopt when there is none. A compile folder older
// than a minute belonged to a start that died compiling; the engine's temporaries of such a
// compile in `temp_folder` go as well.
std::optional<std::string> tidy_invoke_filter_folder(const std::string& folder, const std::string& key,
                                                     const std::string& temp_folder);

struct UserContentFilterUnref {
    void operator()(WebKitUserContentFilter* filter) const noexcept { webkit_user_content_filter_unref(filter); }
};
using UserContentFilterPtr = std::unique_ptr<WebKitUserContentFilter, UserContentFilterUnref>;

// The compiled rule list.
class InvokeFilter {
public:
    // Loads the list an earlier start compiled into `folder` (made when missing), else
    // compiles the rules there, running the loop's context meanwhile (before any window
    // exists, so that the first page already loads under the rule). Instances starting at
    // once each compile in a folder of their own and rename the result into place. Says why
    // when the list can be neither loaded nor compiled there.
    static base::Result<std::unique_ptr<InvokeFilter>> open(const std::string& rules, const std::string& folder);
    // The same in the first place that takes it (the cache folder's, else one of the run's own).
    static base::Result<std::unique_ptr<InvokeFilter>> open(const std::string& rules, GuardPlaces& places);
    InvokeFilter(const InvokeFilter&) = delete;
    InvokeFilter& operator=(const InvokeFilter&) = delete;

    WebKitUserContentFilter* filter() const { return filter_.get(); }
    // Whether this start had to compile the rules.
    bool compiled() const { return compiled_; }

private:
    InvokeFilter() = default;
    UserContentFilterPtr filter_;
    bool compiled_ = false;
};

}  // namespace shell::gtk
