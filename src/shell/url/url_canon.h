/*
 * Declares the parts of the URL parser that URL patterns reuse: scheme tests, default ports,
 * percent-encoding sets, path serialisation and one canonicaliser per URL component. Most
 * canonicalisers return a base::Result because they can reject a value.
 */
#pragma once
// The URL parser's steps that URL patterns canonicalise their components with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/url/url.h"

namespace shell::url_detail {

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The encode set that percent_encode applies to the characters of in; out is appended to.
enum class PercentSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };
void percent_encode(std::string& out, std::string_view in, PercentSet set);

// URL path serialisation of a parsed URL.
std::string serialize_path(const Url& url);

base::Result<std::string> canonicalize_protocol(std::string_view value);
std::string canonicalize_username(std::string_view value);
std::string canonicalize_password(std::string_view value);
base::Result<std::string> canonicalize_hostname(std::string_view value);
base::Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
// The port is checked against protocol when one is given; with std::nullopt no scheme is taken
// into account.
base::Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol);
base::Result<std::string> canonicalize_pathname(std::string_view value);
base::Result<std::string> canonicalize_opaque_pathname(std::string_view value);
base::Result<std::string> canonicalize_search(std::string_view value);
base::Result<std::string> canonicalize_hash(std::string_view value);

}  // namespace shell::url_detail
