// The invocation scheme refuses a request whose headers are too large before it copies or
// parses any of them; the headers the page API and the engine send pass.

#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/bridge/uri_scheme.h"

namespace shell::gtk {
namespace {

// With this deleter the headers are unreffed when each case ends, even when an assertion inside it
// fails.
struct HeadersUnref {
    void operator()(SoupMessageHeaders* h) const { soup_message_headers_unref(h); }
};

// The sizes counted are the lengths of the names plus the values; a header made only of its name
// and value is what makes the cases exactly at their bound.
TEST(RequestHeaders, OnlyHeadersWithinTheirBoundsPass) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The largest values the page API and the engine send in practice; 9007199254740991 is the
    // largest integer a JavaScript number holds exactly.
    const Headers page_api = {
        {"Origin", "https://app.example.com"},
        {"Referer", "https://app.example.com/" + std::string(4000, 'p')},
        {"User-Agent", std::string(200, 'u')},
        {"X-Shell-Document", std::string(32, 'd')},
        {"X-Shell-Call", "9007199254740991"},
        {"X-Shell-Taken", [] {
             std::string taken = "9007199254740991";
             // 33 numbers in all: 16 bytes for the first and 17 for each of the 32 after it, 560
             // bytes.
             for (int i = 0; i < 32; ++i) taken += " 9007199254740991";
             return taken;
         }()},
    };
    // Sizes count names and values.
    const std::string shell_name = "X-Shell-Taken";
    const std::string other_name = "X-Other";
    struct Case {
        const char* name;
        Headers headers;
        bool fits;
    };
    const auto with = [&](std::pair<std::string, std::string> header) {
        Headers headers = page_api;
        headers.push_back(std::move(header));
        return headers;
    };
    const auto many_small = [] {
        Headers headers;
        // Every header is at least 16 bytes (X-H0 is 4 bytes, plus a 12-byte value), and the loop
        // makes bound/16 + 1 of them, so the total passes the bound: a bound of 64 would give 5
        // headers, at least 80 bytes.
        for (std::size_t i = 0; i * 16 <= kMaxRequestHeaderBytes; ++i)
            headers.emplace_back("X-H" + std::to_string(i), std::string(12, 'v'));
        return headers;
    };
    const Case cases[] = {
        {"what the page API and the engine send", page_api, true},
        {"our own headers at their bound",
         {{shell_name, std::string(kMaxShellHeaderBytes - shell_name.size(), '1')}}, true},
        {"our own headers past their bound",
         {{shell_name, std::string(kMaxShellHeaderBytes - shell_name.size() + 1, '1')}}, false},
        {"our own headers past their bound in lower case",
         {{"x-shell-document", std::string(kMaxShellHeaderBytes, 'd')}}, false},
        {"a 16 MiB header", with({shell_name, std::string(16u << 20, '1')}), false},
        {"all headers at their bound",
         {{other_name, std::string(kMaxRequestHeaderBytes - other_name.size(), 'o')}}, true},
        {"all headers past their bound", with({other_name, std::string(kMaxRequestHeaderBytes, 'o')}), false},
        {"many small headers", many_small(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SoupMessageHeaders, HeadersUnref> headers(
            soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST));
        for (const auto& [name, value] : c.headers)
            soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
        // The check runs on the headers alone, before any of them is copied or parsed.
        EXPECT_EQ(headers_within_bounds(headers.get()), c.fits);
    }
}

}  // namespace
}  // namespace shell::gtk
