#pragma once
// HTTPS GET with libcurl: https only (redirects too), certificates checked, bounded size,
// time-outs, and the body handed over in chunks as it arrives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace shell::updater {

struct HttpsOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    // Whole request; zero: no limit (the stall limit below still holds).
    std::chrono::milliseconds timeout{0};
    std::chrono::seconds connect_timeout{30};
    // A transfer that moves no byte for this long fails.
    std::chrono::seconds stall_timeout{30};
    // Trusted root certificates (PEM) in place of the system's; absent: the system's.
    std::optional<std::filesystem::path> root_certificates;
    std::size_t max_size = 0;  // zero: no limit
};

struct HttpsResponse {
    long status = 0;
    std::string body;
};

// Called while a body arrives. `started` once, before the first chunk (or at the end for
// an empty body), with the announced length when there is one; `chunk` for each chunk.
struct TransferObserver {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::string_view chunk)> chunk;
};

// Sets libcurl up once per process; best called early, before other threads use it.
void init_https();

// True for an address this module will fetch: "https://" in any letter case.
bool is_https_url(std::string_view url);

// Whether a request may carry this header: its name a valid token, its value on one line,
// and not one the connection itself owns (Host, Connection, Content-Length,
// Transfer-Encoding, Upgrade, Keep-Alive, TE, Trailer, Expect, Proxy-*, ...). The error
// names the header.
base::Result<void> check_request_header(std::string_view name, std::string_view value);

// Every header of the request is checked with check_request_header first.
// The response of a 2xx answer (its body complete, its announced length matched), or an
// error text: not https, no connection, TLS failure, an HTTP error status, a time-out, a
// body cut short or longer than allowed.
base::Result<HttpsResponse> https_get(const std::string& url, const HttpsOptions& options,
                                      const TransferObserver* observer = nullptr);

}  // namespace shell::updater
