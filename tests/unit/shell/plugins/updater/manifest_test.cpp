// Reading update manifests in both usual forms, and refusing malformed ones.

#include <gtest/gtest.h>

#include <string>

#include "shell/plugins/updater/manifest.h"

namespace {

using shell::updater::parse_manifest;

TEST(UpdateManifest, ReadsBothForms) {
    // In the single form, url and signature sit at the top level. The leading "v" of the version
    // is dropped, so to_string gives "1.2.3".
    auto single = parse_manifest(R"({"version": "v1.2.3", "notes": "fixes", "pub_date": "2024-05-01T12:00:00Z",
                                     "url": "https://example.test/app", "signature": "c2ln"})",
                                 "linux-x86_64");
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(single->version.to_string(), "1.2.3");
    EXPECT_EQ(single->notes, "fixes");
    EXPECT_EQ(single->pub_date, "2024-05-01T12:00:00Z");
    EXPECT_EQ(single->url, "https://example.test/app");
    EXPECT_EQ(single->signature, "c2ln");

    // In the per-platform form, the second argument picks the entry, here linux-aarch64 out of
    // two.
    auto per_platform = parse_manifest(R"({"version": "2.0.0-beta.1",
        "platforms": {"windows-x86_64": {"url": "https://example.test/win", "signature": "d2lu"},
                      "linux-aarch64": {"url": "https://example.test/arm", "signature": "YXJt"}}})",
                                       "linux-aarch64");
    ASSERT_TRUE(per_platform) << per_platform.error();
    EXPECT_EQ(per_platform->version.pre, "beta.1");
    EXPECT_EQ(per_platform->url, "https://example.test/arm");
    EXPECT_EQ(per_platform->signature, "YXJt");
    // The manifest has no notes, and the field reads as empty.
    EXPECT_FALSE(per_platform->notes);
    // raw keeps the whole parsed JSON, including both platform entries, not just the chosen one.
    EXPECT_EQ(per_platform->raw.at("platforms").size(), 2u);
}

TEST(UpdateManifest, RefusesMalformedManifests) {
    // Each case breaks one rule and names the part of the error expected. "1.0" has too few parts
    // and "01.0.0" a leading zero, so both fail the semantic-version check. Every platform case
    // asks for linux-x86_64.
    const std::pair<std::string, std::string> cases[] = {
        {"", "not valid JSON"},
        {"{\"version\": \"1.0.0\"", "not valid JSON"},
        {"[1, 2]", "not a JSON object"},
        {R"({"url": "https://x", "signature": "s"})", "no `version`"},
        {R"({"version": 1, "url": "https://x", "signature": "s"})", "`version` is not a text"},
        {R"({"version": "1.0", "url": "https://x", "signature": "s"})", "not a semantic version"},
        {R"({"version": "01.0.0", "url": "https://x", "signature": "s"})", "not a semantic version"},
        {R"({"version": "1.0.0", "signature": "s"})", "no `url`"},
        {R"({"version": "1.0.0", "url": "https://x"})", "no `signature`"},
        {R"({"version": "1.0.0", "url": "https://x", "signature": 5})", "`signature` is not a text"},
        {R"({"version": "1.0.0", "notes": [], "url": "https://x", "signature": "s"})", "`notes` is not a text"},
        {R"({"version": "1.0.0", "pub_date": "yesterday", "url": "https://x", "signature": "s"})", "RFC 3339"},
        {R"({"version": "1.0.0", "platforms": []})", "`platforms` is not an object"},
        {R"({"version": "1.0.0", "platforms": {"darwin-x86_64": {"url": "https://x", "signature": "s"}}})",
         "platform `linux-x86_64` was not found"},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": "https://x"}})", "is not an object"},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://x"}}})", "no `signature` for"},
        {std::string(100, '[') + std::string(100, ']'), "nested too deep"},
        {std::string(shell::updater::kMaxManifestSize + 1, ' '), "too large"},
    };
    for (const auto& [text, error] : cases) {
        // The first 80 characters keep the trace short for the oversized case.
        SCOPED_TRACE(text.substr(0, 80));
        auto m = parse_manifest(text, "linux-x86_64");
        ASSERT_FALSE(m);
        EXPECT_NE(m.error().find(error), std::string::npos) << m.error();
    }
}

TEST(UpdateManifest, DatesFollowRfc3339) {
    // These are accepted: a fraction, a lowercase "t", a space as separator, a leap second of 60
    // and numeric offsets.
    for (const char* good : {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00.123Z", "2024-05-01t12:00:00+03:00",
                             "2024-12-31 23:59:60-11:30"}) {
        EXPECT_TRUE(shell::updater::is_rfc3339_date_time(good)) << good;
    }
    // These are refused: a date alone, a missing offset, month 13, hour 24, an empty fraction, an
    // offset without a colon and trailing text.
    for (const char* bad : {"", "2024-05-01", "2024-05-01T12:00:00", "2024-13-01T12:00:00Z", "2024-05-01T24:00:00Z",
                            "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+0300", "2024-05-01T12:00:00Zjunk"}) {
        EXPECT_FALSE(shell::updater::is_rfc3339_date_time(bad)) << bad;
    }
}

}  // namespace
