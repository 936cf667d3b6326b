/*
 * Checks how PermissionAuthority decides a command call, using small grant tables built by hand
 * and an empty manifest map. The helpers compile window and webview glob lists and build local or
 * remote CommandGrants with no scope id. pattern_of and patterns_of turn a check result back into
 * comparable strings. The tests cover several rules: check returns every matching allowed grant in
 * insertion order, and a webview pattern alone can admit a call. A matching denied origin refuses
 * a call whatever the labels, and unknown or deny-only keys get the fixed refusal text. Local and
 * remote grants never cross, and requires_check skips only unprefixed commands from local content.
 */
#include "shell/acl/authority.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace shell {
namespace {

// Compiles each text in input order, so the grant's pattern list keeps the order written; an empty
// list gives an empty vector.
std::vector<GlobPattern> globs(std::initializer_list<std::string_view> texts) {
    std::vector<GlobPattern> out;
    for (std::string_view t : texts) out.push_back(compile_window_pattern(t).value());
    return out;
}

// A grant for local content that names only window globs has an empty webview list by default.
CommandGrant local_grant(std::initializer_list<std::string_view> windows,
                         std::initializer_list<std::string_view> webviews = {}) {
    return CommandGrant{LocalOrigin{}, globs(windows), globs(webviews), std::nullopt};
}

// The remote pattern text is parsed once here and kept in the grant's pattern_text, which
// pattern_of reads back.
CommandGrant remote_grant(std::string_view pattern,
                          std::initializer_list<std::string_view> windows,
                          std::initializer_list<std::string_view> webviews = {}) {
    return CommandGrant{parse_remote_origin(pattern).value(), globs(windows), globs(webviews),
                        std::nullopt};
}

// Gives the CallerOrigin of a remote page at the given address.
CallerOrigin page(std::string_view address) { return parse_url(address).value(); }

// Any grant reduces to "local" or to the text its remote pattern was parsed from, so a whole
// result can be compared as a list of strings.
std::string pattern_of(const CommandGrant& grant) {
    if (std::holds_alternative<LocalOrigin>(grant.origin)) return "local";
    return std::get<RemoteOrigin>(grant.origin).pattern_text;
}

// A refused result yields an empty list, so a refusal compares equal to an expected empty vector
// and does not throw.
std::vector<std::string> patterns_of(const base::Result<std::vector<CommandGrant>>& result) {
    std::vector<std::string> out;
    if (result) {
        for (const CommandGrant& g : *result) out.push_back(pattern_of(g));
    }
    return out;
}

TEST(RefusalText, NamesTheCommandKey) {
    EXPECT_EQ(command_not_allowed_message("plugin:window|set_title"),
              "Command plugin:window|set_title not allowed by ACL");
    // The key goes into the text unchanged, so an empty key leaves two spaces between the words.
    EXPECT_EQ(command_not_allowed_message(""), "Command  not allowed by ACL");
}

class AuthorityTest : public ::testing::Test {
protected:
    // With no manifests, only the grant tables passed in can affect check.
    PermissionAuthority make(ResolvedGrants grants) {
        return build_permission_authority(ManifestMap{}, std::move(grants));
    }
};

// One key has four grants. The page matches the first (exact host) and the third (wildcard
// subdomain), but not the local grant or the other host. The result keeps table order, with no
// ranking by how specific a pattern is.
TEST_F(AuthorityTest, HandsBackEveryMatchingGrantInTableOrder) {
    ResolvedGrants grants;
    std::vector<CommandGrant> list;
    list.push_back(remote_grant("https://a.example.test", {"main"}));
    list.push_back(local_grant({"main"}));
    list.push_back(remote_grant("https://*.example.test", {"main"}));
    list.push_back(remote_grant("https://b.example.test", {"main"}));
    (void)insert_command_grants(grants.allowed, "plugin:x|go", std::move(list));
    const PermissionAuthority authority = make(std::move(grants));

    const auto result =
        authority.check("plugin:x|go", "main", "main", page("https://a.example.test/p?q#f"));
    EXPECT_EQ(patterns_of(result),
              (std::vector<std::string>{"https://a.example.test", "https://*.example.test"}));
    // The copies handed out share the compiled pattern and still test like the original.
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(std::get<RemoteOrigin>(result->front().origin)
                    .url_pattern.test(parse_url("https://a.example.test/").value()));

    // Local content picks out the local grant only and skips the three remote ones.
    EXPECT_EQ(patterns_of(authority.check("plugin:x|go", "main", "main", LocalOrigin{})),
              std::vector<std::string>{"local"});
}

// The window glob is "main" and the webview glob is "side-*". Either label matching is enough, so
// "main" with any webview is admitted, and so is "side-1" in another window.
TEST_F(AuthorityTest, WebviewLabelAloneCanAdmit) {
    ResolvedGrants grants;
    std::vector<CommandGrant> list;
    list.push_back(local_grant({"main"}, {"side-*"}));
    (void)insert_command_grants(grants.allowed, "plugin:x|go", std::move(list));
    const PermissionAuthority authority = make(std::move(grants));

    struct Case {
        std::string_view window, webview;
        bool admitted;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"other", "side-1", true},
        {"main", "nothing", true},
        {"other", "other", false},
        {"", "", false},
        {"Main", "side", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(authority.check("plugin:x|go", c.window, c.webview, LocalOrigin{}).ok(),
                  c.admitted)
            << c.window << " / " << c.webview;
    }
}

// A denied grant whose origin matches refuses the call even though its own labels ("nowhere")
// match no window. Other subdomains and local content still reach the allowed grants.
TEST_F(AuthorityTest, DeniedMatchingOriginRefusesWhateverTheLabels) {
    ResolvedGrants grants;
    std::vector<CommandGrant> allowed;
    allowed.push_back(local_grant({"main"}));
    allowed.push_back(remote_grant("https://*.example.test", {"main"}));
    (void)insert_command_grants(grants.allowed, "plugin:x|go", std::move(allowed));
    std::vector<CommandGrant> denied;
    // Labels that match nothing: the deny still applies.
    denied.push_back(remote_grant("https://bad.example.test", {"nowhere"}, {"nowhere"}));
    (void)insert_command_grants(grants.denied, "plugin:x|go", std::move(denied));
    const PermissionAuthority authority = make(std::move(grants));

    const auto refused = authority.check("plugin:x|go", "main", "main",
                                         page("https://bad.example.test/"));
    ASSERT_FALSE(refused.ok());
    // A denial gives the same text as a key that has no grants at all.
    EXPECT_EQ(refused.error(), "Command plugin:x|go not allowed by ACL");

    EXPECT_TRUE(
        authority.check("plugin:x|go", "main", "main", page("https://good.example.test/")).ok());
    EXPECT_TRUE(authority.check("plugin:x|go", "main", "main", LocalOrigin{}).ok());
}

// A key found only in the denied table is refused like a missing one.
TEST_F(AuthorityTest, DeniedWithoutAllowedIsRefusedAndUnknownKeysAreRefused) {
    ResolvedGrants grants;
    std::vector<CommandGrant> denied;
    denied.push_back(local_grant({"main"}));
    (void)insert_command_grants(grants.denied, "plugin:x|deny", std::move(denied));
    std::vector<CommandGrant> allowed;
    allowed.push_back(local_grant({"main"}));
    (void)insert_command_grants(grants.allowed, "plugin:x|go", std::move(allowed));
    const PermissionAuthority authority = make(std::move(grants));

    // Keys match byte for byte: a shorter or longer key, a trailing space, a changed case and the
    // empty key are all refused.
    for (std::string_view key : {"plugin:x|deny", "plugin:x|gone", "plugin:x|g", "plugin:x|go ",
                                 "plugin:X|go", ""}) {
        const auto result = authority.check(key, "main", "main", LocalOrigin{});
        ASSERT_FALSE(result.ok()) << key;
        EXPECT_EQ(result.error(), command_not_allowed_message(key));
    }
}

TEST_F(AuthorityTest, LocalGrantNeverAdmitsARemotePageAndRemoteNeverLocal) {
    ResolvedGrants grants;
    std::vector<CommandGrant> local;
    local.push_back(local_grant({"*"}));
    (void)insert_command_grants(grants.allowed, "plugin:x|local", std::move(local));
    std::vector<CommandGrant> remote;
    remote.push_back(remote_grant("*://*", {"*"}));
    (void)insert_command_grants(grants.allowed, "plugin:x|remote", std::move(remote));
    const PermissionAuthority authority = make(std::move(grants));

    EXPECT_FALSE(authority.check("plugin:x|local", "main", "main", page("https://a.test/")).ok());
    EXPECT_TRUE(authority.check("plugin:x|local", "main", "main", LocalOrigin{}).ok());
    EXPECT_TRUE(authority.check("plugin:x|remote", "main", "main", page("https://a.test/")).ok());
    EXPECT_FALSE(authority.check("plugin:x|remote", "main", "main", LocalOrigin{}).ok());
}

// Only a key without the "plugin:" prefix, called from local content, skips the check. Setting
// app_commands_checked removes that exemption.
TEST_F(AuthorityTest, OnlyUnprefixedCommandsOfLocalContentSkipTheCheck) {
    const PermissionAuthority unchecked = make(ResolvedGrants{});
    EXPECT_FALSE(unchecked.requires_check("my_command", LocalOrigin{}));
    EXPECT_TRUE(unchecked.requires_check("plugin:x|go", LocalOrigin{}));
    EXPECT_TRUE(unchecked.requires_check("my_command", page("https://a.test/")));

    ResolvedGrants grants;
    grants.app_commands_checked = true;
    EXPECT_TRUE(make(std::move(grants)).requires_check("my_command", LocalOrigin{}));
}

}  // namespace
}  // namespace shell
