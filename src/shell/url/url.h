#pragma once
// Absolute URLs parsed by the WHATWG URL Standard's basic URL parser.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace shell {

namespace url_detail {
class Parser;
}

// A parsed absolute URL. Component accessors give the URL Standard's values
// without their delimiters: the scheme without ':', the query without '?',
// the fragment without '#' (the form URL patterns match against).
class Url {
public:
    // The serialised URL.
    std::string href() const;

    const std::string& scheme() const { return scheme_; }
    const std::string& protocol() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // The serialised host ("" when the URL has none); IPv6 hosts keep their brackets.
    std::string hostname() const { return host_.value_or(std::string()); }
    bool has_host() const { return host_.has_value(); }
    // The port as text; empty when absent or the scheme's default.
    std::string port() const;
    std::optional<std::uint16_t> port_number() const { return port_; }
    // hostname, then ":" and the port when there is one.
    std::string host() const;
    std::string pathname() const;
    bool has_opaque_path() const { return has_opaque_path_; }
    const std::string& query() const { return query_ ? *query_ : empty_; }
    const std::string& search() const { return query(); }
    bool has_query() const { return query_.has_value(); }
    const std::string& fragment() const { return fragment_ ? *fragment_ : empty_; }
    const std::string& hash() const { return fragment(); }
    bool has_fragment() const { return fragment_.has_value(); }
    // The serialised origin: scheme "://" host [":" port] for http(s), ws(s) and ftp,
    // the origin of the inner URL for blob URLs, "null" for every opaque origin.
    std::string origin() const;
    // http, https, ws, wss, ftp or file.
    bool is_special() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

private:
    friend class url_detail::Parser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    bool has_opaque_path_ = false;
    std::string opaque_path_;
    std::vector<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    static const std::string empty_;
};

// Parses an absolute URL; a relative reference without a base is an error.
base::Result<Url> parse_url(std::string_view input);
// Parses input against base (relative references resolve against it).
base::Result<Url> parse_url(std::string_view input, const Url& base);

}  // namespace shell
