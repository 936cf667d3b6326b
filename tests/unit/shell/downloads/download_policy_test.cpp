// Who may start a download: the top document and the document that asked, as far as the
// request shows it, must both be of admitted origins.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/downloads/download_policy.h"

namespace shell::downloads {
namespace {

// The two origins differ only by host, so a gate that compared just scheme and port could not tell
// them apart.
const std::string kSite = "http://localhost:3000";
const std::string kForeign = "http://127.0.0.1:3000";

// The gate matches the whole origin string exactly, so a trailing slash or path would be refused.
bool admits(const std::string& origin) {
    static const std::set<std::string> granted{kSite, "https://dorvimesh.space", "shell://localhost"};
    return granted.contains(origin);
}

TEST(DownloadPolicy, TheTopDocumentAndTheAskerMustBothBeAdmitted) {
    const std::string page = kSite + "/app.html";
    struct Case {
        const char* what;
        // As the case names show, each request lists the top document's address, the download's
        // address, the Referer and a Sec-Fetch-Site value, in that order.
        DownloadRequest request;
        bool allowed;
    };
    const Case cases[] = {
        {"the site's link to its own file", {page, kSite + "/f.bin", page, ""}, true},
        {"the site's navigation, no Referer", {page, kSite + "/f.bin", "", "same-origin"}, true},
        {"the site's blob", {page, "blob:" + kSite + "/1-2", "", ""}, true},
        {"the site's link to another host", {page, kForeign + "/f.bin", kSite + "/", "cross-site"}, true},
        {"the program's own page", {"shell://localhost/index.html", "blob:shell://localhost/1", "", ""}, true},
        {"a foreign frame's own file", {page, kForeign + "/f.bin", kForeign + "/frame.html", "same-origin"}, false},
        {"a foreign frame's file of the site", {page, kSite + "/f.bin", kForeign + "/frame.html", "cross-site"}, false},
        {"a foreign frame's blob", {page, "blob:" + kForeign + "/1-2", "", ""}, false},
        {"a foreign frame, Referer suppressed", {page, kForeign + "/f.bin", "", "same-origin"}, false},
        {"the site's blob clicked from a foreign frame", {page, "blob:" + kSite + "/1-2", kForeign + "/", ""}, false},
        {"a data: address", {page, "data:text/plain,x", "", ""}, false},
        {"no sign of who asked", {page, kSite + "/f.bin", "", "cross-site"}, false},
        {"the user's own navigation", {page, kSite + "/f.bin", "", "none"}, false},
        {"a foreign top document", {kForeign + "/", kForeign + "/f.bin", kForeign + "/", "same-origin"}, false},
        {"a foreign top document, the site's file",
         {kForeign + "/", kSite + "/f.bin", kSite + "/", "same-origin"},
         false},
        {"no top document", {"", kSite + "/f.bin", page, "same-origin"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For the site's link to another host, the Referer kSite + "/" names an admitted asker, so
        // a foreign file is still allowed; with an empty Referer and "cross-site", nothing shows
        // who asked, so the request is refused.
        const Verdict verdict = judge_download(c.request, admits);
        EXPECT_EQ(verdict.allowed, c.allowed) << verdict.reason;
        // The reason must be empty exactly when the download is allowed, so every refusal comes
        // with its reason.
        EXPECT_EQ(verdict.reason.empty(), c.allowed);
    }
}

TEST(DownloadPolicy, NoGateRefusesEverything) {
    const std::string page = kSite + "/app.html";
    // This request is allowed under admits, so the refusal comes only from the null gate.
    EXPECT_FALSE(judge_download({page, kSite + "/f.bin", page, "same-origin"}, nullptr).allowed);
}

}  // namespace
}  // namespace shell::downloads
