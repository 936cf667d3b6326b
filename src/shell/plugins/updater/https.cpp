/*
 * Fetches one https address with libcurl into memory. https_get checks the address and every
 * request header, builds the header list, and sets up a libcurl easy handle whose write callback
 * on_write feeds a Transfer. It then runs the handle and turns libcurl's code, the HTTP status and
 * the announced length into one result. Transfer is the state shared between https_get and
 * on_write: the body so far, the announced length, whether the size limit was hit, and whether the
 * observer has been told of the start. Its start runs at the first chunk or, for an empty body,
 * after the transfer, and only once.
 */
#include "shell/plugins/updater/https.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace shell::updater {
namespace {

// Deleters for unique_ptr, so every early return in https_get frees the handle and the header
// list.
struct CurlEasyFree {
    void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct CurlSlistFree {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

struct Transfer {
    CURL* curl = nullptr;
    const HttpsOptions* options = nullptr;
    const TransferObserver* observer = nullptr;
    std::string body;
    // Set by start, so the observer's started fires once whether it is reached from on_write or
    // from https_get after an empty body.
    bool started = false;
    bool too_large = false;
    // The Content-Length as libcurl reports it; stays absent when libcurl gives -1, meaning none
    // was announced.
    std::optional<std::uint64_t> length;

    void start() {
        if (started) return;
        started = true;
        curl_off_t announced = -1;
        // Read at the first chunk, by which time the response headers have arrived.
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0) {
            length = static_cast<std::uint64_t>(announced);
        }
        if (observer && observer->started) observer->started(length);
    }
};

// libcurl calls this for each piece of body. Returning fewer bytes than it was given makes
// curl_easy_perform fail with a write error, which https_get reports as the size error through
// too_large.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->start();
    const std::size_t max = t->options->max_size;
    // Refused when the body would grow past max_size or when the announced length already exceeds
    // it. For example, with max 1000 and 5000 announced, the very first chunk aborts. A max of
    // zero turns both checks off.
    if ((max && t->body.size() + n > max) || (max && t->length && *t->length > max)) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, n);
    if (t->observer && t->observer->chunk) t->observer->chunk(std::string_view(data, n));
    return n;
}

// libcurl's error buffer holds the more detailed text when it was filled; otherwise the generic
// text for the code is used, with trailing line breaks removed.
std::string describe(CURLcode code, const char* buffer) {
    std::string text = buffer && *buffer ? buffer : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

// call_once makes the global set-up run a single time, even when several threads fetch at once.
void init_https() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_https_url(std::string_view url) {
    constexpr std::string_view prefix = "https://";
    if (url.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

base::Result<void> check_request_header(std::string_view name, std::string_view value) {
    const auto token_char = [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    };
    if (name.empty() || !std::all_of(name.begin(), name.end(), token_char))
        return base::err("the request header name `" + std::string(name) + "` is not a valid header name");
    // The view is built with length three so that NUL is searched too. A CR, LF or NUL could end
    // the header line early or start another one.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return base::err("the request header `" + std::string(name) + "` has a value that is not one line");
    // Lowered so that "Host" and "HOST" meet the same list; any name starting with "proxy-" is
    // refused as well.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::string_view kConnectionHeaders[] = {
        "host", "connection", "content-length", "transfer-encoding", "upgrade", "keep-alive",
        "te", "trailer", "expect", "http2-settings", "proxy-connection",
    };
    const bool owned = lower.starts_with("proxy-") ||
                       std::find(std::begin(kConnectionHeaders), std::end(kConnectionHeaders), lower) !=
                           std::end(kConnectionHeaders);
    if (owned)
        return base::err("the request header `" + std::string(name) +
                         "` is refused: the connection sets it, a page may not");
    return {};
}

base::Result<HttpsResponse> https_get(const std::string& url, const HttpsOptions& options,
                                      const TransferObserver* observer) {
    if (!is_https_url(url)) return base::err("refusing to fetch " + url + ": only https is allowed");
    init_https();
    std::unique_ptr<CURL, CurlEasyFree> curl(curl_easy_init());
    if (!curl) return base::err(std::string("could not start a transfer"));

    std::unique_ptr<curl_slist, CurlSlistFree> headers;
    for (const auto& [name, value] : options.headers) {
        if (auto allowed = check_request_header(name, value); !allowed) return base::err(std::move(allowed).error());
        const std::string line = name + ": " + value;
        // curl_slist_append returns the head of the list, which is new on the first call. On
        // failure it returns null, and the old list, still owned by headers, is freed on return.
        // The old pointer is released before reset so the list is not freed while next still heads
        // it.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) return base::err(std::string("could not start a transfer"));
        (void)headers.release();
        headers.reset(next);
    }

    Transfer transfer;
    transfer.curl = curl.get();
    transfer.options = &options;
    transfer.observer = observer;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The first request and every redirect are limited to https, with at most five redirects.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Both the peer's certificate and the host name it is issued for are checked.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Statuses of 400 and above end the transfer with CURLE_HTTP_RETURNED_ERROR, which is reported
    // below with the status.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Time-outs work without signals, as libcurl needs when it runs off the main thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "shell-updater");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    // Seconds become milliseconds: 30 s gives 30000.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count() * 1000));
    // Fewer than one byte per second for stall_timeout seconds fails the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    if (options.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    if (options.root_certificates) {
        curl_easy_setopt(c, CURLOPT_CAINFO, options.root_certificates->c_str());
        // Unsetting CAPATH leaves the given file as the only source of root certificates.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    // on_write receives &transfer, which lives until curl_easy_perform returns.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Checked first: the abort it causes surfaces as a write error, which would otherwise read as
    // a generic fetch failure.
    if (transfer.too_large) return base::err("the answer from " + url + " is larger than allowed");
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        return base::err("the server answered " + url + " with HTTP status " + std::to_string(status));
    }
    if (code != CURLE_OK) return base::err("could not fetch " + url + ": " + describe(code, error_buffer));
    // Success codes outside 2xx are still refused, for example 304 or a 1xx status.
    if (status < 200 || status > 299) {
        return base::err("the server answered " + url + " with HTTP status " + std::to_string(status));
    }
    // Tells the observer about an empty body, for which start never ran in on_write.
    transfer.start();
    // A connection closed early can still end without an error. For example, 100 bytes announced
    // and 80 received fails here.
    if (transfer.length && *transfer.length != transfer.body.size()) {
        return base::err("the answer from " + url + " has " + std::to_string(transfer.body.size()) +
                         " bytes instead of the announced " + std::to_string(*transfer.length));
    }
    return HttpsResponse{status, std::move(transfer.body)};
}

}  // namespace shell::updater
