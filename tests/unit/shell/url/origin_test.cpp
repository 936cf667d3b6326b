// An address's origin, and what the log shows of an address.

#include <gtest/gtest.h>

#include <string>

#include "shell/url/origin.h"

namespace shell {
namespace {

TEST(Origin, OriginsAsTheEngineWritesThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://localhost:3000/a/b.html?q#f", "http://localhost:3000"},
        {"https://dorvimesh.space:443/x", "https://dorvimesh.space"},
        {"https://dorvimesh.space?next=1", "https://dorvimesh.space"},
        {"https://user:pw@dorvimesh.space/x", "https://dorvimesh.space"},
        {"https://dorvimesh.space.other.example/", "https://dorvimesh.space.other.example"},
        {"blob:http://localhost:3000/0b8e-11", "http://localhost:3000"},
        {"shell://localhost/index.html", "shell://localhost"},
        {"data:text/plain,x", ""},
        {"blob:null/0b8e-11", ""},
        {"blob:blob:http://localhost:3000/1", ""},
        {"blob:shell://localhost/1", "shell://localhost"},
        {"about:blank", ""},
        {"javascript:alert(1)", ""},
        {"", ""},
        {"not a url", ""},
    };
    for (const auto& [address, origin] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(origin_of(address), origin);
    }
}

// Only the head is read: the origin of an address of many MiB comes as quickly as any.
TEST(Origin, AnAddressOfManyMiBHasItsOrigin) {
    const std::string tail(8u << 20, 'a');
    EXPECT_EQ(origin_of("https://other.example/x?" + tail), "https://other.example");
    EXPECT_EQ(origin_of("blob:https://other.example/" + tail), "https://other.example");
}

TEST(Origin, TheLogShowsOriginAndPathNeverTheQuery) {
    EXPECT_EQ(loggable_address("https://sign-in.example/login?user=a&password=secret#top"),
              "https://sign-in.example/login");
    EXPECT_EQ(loggable_address("https://sign-in.example/#password=secret"), "https://sign-in.example/");
    EXPECT_EQ(loggable_address("about:blank"), "about:blank");
    const std::string logged = loggable_address("https://other.example/" + std::string(1u << 20, 'a'));
    EXPECT_LT(logged.size(), 400u);
    EXPECT_TRUE(logged.starts_with("https://other.example/aaa"));
}

}  // namespace
}  // namespace shell
