/*
 * Checks base64 encoding against the RFC 4648 test vectors, and checks that appending keeps the
 * existing text in front of the encoded bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/image/base64.h"

namespace capture {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
    // The last case is 0xfb 0xff 0xbf, which splits into the sextets 62, 63, 62, 63. That puts
    // both non-alphanumeric letters of the alphabet into the output.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(bytes(in)), out) << in;
}

TEST(Base64, AppendsAfterPrefix) {
    std::string out = "data:image/jpeg;base64,";
    // Three bytes make exactly four characters with no padding: the sextets 63, 61, 35, 63 give
    // "/9j/".
    base64_append(out, bytes("\xff\xd8\xff"));
    EXPECT_EQ(out, "data:image/jpeg;base64,/9j/");
}

}  // namespace
}  // namespace capture
