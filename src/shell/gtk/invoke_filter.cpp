#include "shell/gtk/invoke_filter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/glib_ptr.h"

#include "shell/gtk/uri_scheme.h"

namespace shell::gtk {
namespace {

bool plain(std::string_view text, std::string_view allowed_punctuation) {
    return std::all_of(text.begin(), text.end(), [&](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || allowed_punctuation.find(c) != std::string_view::npos;
    });
}

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::string_view(".+?*()[]{}|\\^$").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The scheme, host and port part of the addresses a pattern admits, as a regular expression.
std::optional<std::string> authority_of(const UrlPattern& pattern) {
    const std::string& protocol = pattern.protocol();
    if (protocol.empty() || !plain(protocol, "+-.")) return std::nullopt;
    std::string host;
    const std::string& hostname = pattern.hostname();
    if (hostname == "*") {
        host = "[^/@]*";
    } else if (hostname.starts_with("*.") && plain(hostname.substr(2), ".-")) {
        host = "[^/@]*\\." + escaped(hostname.substr(2));
    } else if (!hostname.empty() && plain(hostname, ".-")) {
        host = escaped(hostname);
    } else {
        return std::nullopt;
    }
    std::string port;
    if (pattern.port() == "*") port = "(:[0-9]+)?";
    else if (plain(pattern.port(), "")) port = pattern.port().empty() ? "" : ":" + pattern.port();
    else return std::nullopt;
    return escaped(protocol) + "://" + host + port + "/";
}

}  // namespace

std::optional<std::vector<std::string>> granted_frame_prefixes(const std::vector<UrlPattern>& remotes, bool local) {
    std::vector<std::string> prefixes;
    if (local) prefixes.push_back("^" + escaped(kContentOrigin) + "/");
    for (const UrlPattern& pattern : remotes) {
        auto authority = authority_of(pattern);
        if (!authority) return std::nullopt;
        prefixes.push_back("^" + *authority);
        prefixes.push_back("^blob:" + *authority);
    }
    return prefixes;
}

std::string invoke_filter_rules(const std::string& scheme, const std::vector<std::string>& frame_prefixes) {
    nlohmann::json trigger = {{"url-filter", "^" + escaped(scheme) + ":"}};
    if (!frame_prefixes.empty()) trigger["unless-frame-url"] = frame_prefixes;
    return nlohmann::json::array({{{"trigger", trigger}, {"action", {{"type", "block"}}}}}).dump();
}

std::unique_ptr<InvokeFilter> InvokeFilter::compile(const std::string& rules) {
    base::GErrorPtr error;
    GError* raw = nullptr;
    base::GCharPtr folder(g_dir_make_tmp("shell-filter-XXXXXX", &raw));
    error.reset(raw);
    if (!folder) return nullptr;
    std::unique_ptr<InvokeFilter> made(new InvokeFilter());
    made->folder_ = folder.get();

    struct Outcome {
        bool done = false;
        WebKitUserContentFilter* filter = nullptr;
    } outcome;
    auto store = base::adopt_gobject(webkit_user_content_filter_store_new(made->folder_.c_str()));
    base::GBytesPtr source(g_bytes_new(rules.data(), rules.size()));
    webkit_user_content_filter_store_save(
        store.get(), "invoke", source.get(), nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<Outcome*>(data);
            GError* raw = nullptr;
            out.filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result,
                                                                      &raw);
            base::GErrorPtr error(raw);
            if (error) g_debug("the invocation scheme's frame rule was not made: %s", error->message);
            out.done = true;
        },
        &outcome);
    // The engine answers through the loop's own context.
    while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
    if (!outcome.filter) return nullptr;
    made->filter_.reset(outcome.filter);
    return made;
}

InvokeFilter::~InvokeFilter() {
    filter_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace shell::gtk
