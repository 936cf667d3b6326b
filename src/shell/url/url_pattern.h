#pragma once
// URL patterns after the URL Pattern Standard: constructor strings and init
// dictionaries, named groups, regexp groups, wildcards, matching with groups.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "shell/url/url.h"

namespace shell {

// The URLPatternInit dictionary: every member optional.
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

// What a pattern is tested against: a URL string or an init dictionary.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternComponentResult {
    std::string input;
    // Group names in pattern order; a group that matched nothing has no value.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    std::vector<UrlPatternInput> inputs;
    UrlPatternComponentResult protocol;
    UrlPatternComponentResult username;
    UrlPatternComponentResult password;
    UrlPatternComponentResult hostname;
    UrlPatternComponentResult port;
    UrlPatternComponentResult pathname;
    UrlPatternComponentResult search;
    UrlPatternComponentResult hash;
};

namespace url_pattern_detail {
struct CompiledPattern;
}

// A compiled URL pattern. Copies share the compiled form (atomically counted),
// which is immutable and safe to use from any thread.
class UrlPattern {
public:
    static base::Result<UrlPattern> create(const UrlPatternInit& init, const UrlPatternOptions& options = {});
    // A constructor string, resolved against base_url when one is given.
    static base::Result<UrlPattern> create(std::string_view pattern, std::optional<std::string_view> base_url,
                                           const UrlPatternOptions& options = {});

    bool test(const Url& url) const;
    std::optional<UrlPatternResult> exec(const Url& url) const;
    // A URL string that does not parse gives false / no result; an init together with a
    // base URL is an error, as in the standard's test() and exec().
    base::Result<bool> test(const UrlPatternInput& input,
                            std::optional<std::string_view> base_url = std::nullopt) const;
    base::Result<std::optional<UrlPatternResult>> exec(const UrlPatternInput& input,
                                                       std::optional<std::string_view> base_url = std::nullopt) const;

    // The normalised pattern string of each component.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    bool has_regexp_groups() const;

private:
    explicit UrlPattern(std::shared_ptr<const url_pattern_detail::CompiledPattern> compiled)
        : compiled_(std::move(compiled)) {}
    std::shared_ptr<const url_pattern_detail::CompiledPattern> compiled_;
};

// Reads a permission grant's origin pattern: a constructor string without a base URL,
// where an absent or empty search or hash, and an absent, empty or "/" pathname,
// become "*" (so "https://example.com" admits every page of that origin).
base::Result<UrlPattern> parse_url_pattern(std::string_view pattern, const UrlPatternOptions& options = {});

}  // namespace shell
