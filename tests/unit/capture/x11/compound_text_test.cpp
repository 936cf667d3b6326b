#include "capture/x11/compound_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// The bytes are what Xlib's own encoder (Xutf8TextListToTextProperty, compound text
// style) and xterm make of these titles.
TEST(CompoundText, DecodesTheCharacterSetsXClientsWrite) {
    struct Case {
        std::string_view bytes;
        const char* utf8;
    };
    const Case cases[] = {
        {"plain title", "plain title"},
        {"caf\xe9", "café"},                                      // the right half starts as Latin-1
        {"\x1b-L\xbe\xda\xdd\xde", "Окно"},                       // xterm -T "Окно"
        {"\x1b-L\xbe\xda\xdd\xde \x1b-F\xc5\xeb\xeb\xdc\xe4\xe1 \x1b$(BF|K\\", "Окно Ελλάδα 日本"},
        {"\x1b$(BF|K\\8l\x1b(B \x1b)I\xb6\xc5", "日本語 ｶﾅ"},    // JIS X 0208, back to ASCII, katakana
        {"\x1b$(BCfJ8", "中文"},                                  // Xlib writes both in JIS X 0208
        {"\x1b$(CGQ19>n", "한국어"},
        {"\x1b$)A\xd6\xd0\xce\xc4", "中文"},                      // GB 2312 in the right half
        {"\x1b-B\xab" "est", "Ťest"},
        {"\x1b-C\xbb", "ğ"},
        {"\x1b%G\xf0\x9f\x98\x80\x1b%@ x", "😀 x"},               // a UTF-8 segment
        {"\x1b%G\xe2\x82\xa4\x1b%@\x1b-b\xa4", "₤€"},
        {"\x1b%/1\x80\x89koi8-r\x02\xf0\xd2", "Пр"},              // an extended segment
        {"\x9b" "2]\x1b-H\xf9\x9b]", "ש"},                        // direction marks are dropped
        {"", ""},
    };
    for (const Case& c : cases) {
        const auto utf8 = capture::compound_text_to_utf8(c.bytes);
        ASSERT_TRUE(utf8) << c.utf8;
        EXPECT_EQ(*utf8, c.utf8);
    }
}

TEST(CompoundText, RefusesWhatItCannotRead) {
    const std::string_view cases[] = {
        "\x1b-Z\xa0",                      // a 96-character set not in the list
        "\x1b$(Z!!",                       // nor this 94×94 set
        "\x1b",                            // cut short
        "\x1b$(B!",                        // half a character
        "\x1b$(B! ",                       // a pair split by a space
        "\x1b%G\xff\x1b%@",                // bad UTF-8 in a UTF-8 segment
        "\x1b%/1\x80\x90koi8-r\x02\xf0",   // the segment runs past the end
        "\x1b%/1\x80\x88nosuch\x02\xf0",   // an encoding nobody knows
        "\x1b%/1\x80\x84koi8\xf0",         // no STX after the name
        "a\x85z",                          // a C1 control
        "\x9b" "2",                        // a control sequence without its end
    };
    for (const std::string_view bytes : cases)
        EXPECT_FALSE(capture::compound_text_to_utf8(bytes)) << testing::PrintToString(std::string(bytes));
}

}  // namespace
