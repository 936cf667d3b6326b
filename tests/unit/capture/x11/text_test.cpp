/*
 * Checks the text helpers. trim_white_space removes Unicode white space from both ends only.
 * is_valid_utf8 rejects overlong forms, surrogates, code points past U+10FFFF, cut-short sequences
 * and stray continuation bytes. latin1_to_utf8 maps each byte to the code point of the same value.
 */
#include "capture/x11/text.h"

#include <gtest/gtest.h>

namespace {

TEST(TrimWhiteSpace, TrimsTheUnicodeWhiteSpaceSetAndNothingElse) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    // U+0085 counts as white space, but U+200B and U+FEFF do not. An invalid byte is kept as
    // content rather than trimmed or rejected.
    const Case cases[] = {
        {"  word  ", "word"},
        {"\t\n\v\f\r word \r\n", "word"},
        {"\u00a0\u3000\u2000\u200a\u2028\u2029\u202f\u205f\u1680\u0085x\u0085", "x"},
        {" \t\u00a0\u3000 ", ""},
        {"", ""},
        {"\u200b", "\u200b"},          // zero width space is not white space
        {"\ufeffa\ufeff", "\ufeffa\ufeff"},
        {" inner  space ", "inner  space"},
        {" \xff ", "\xff"},            // a stray byte is content
        {"Привет мир\u3000", "Привет мир"},
    };
    for (const Case& c : cases) EXPECT_EQ(capture::trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    // The embedded NUL is valid, so the length must come from the string_view and not from a
    // terminator.
    const Case cases[] = {
        {"plain", true},
        {"Окно — 🪟", true},
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe2\x82", false},          // cut short
        {"\x80", false},
        {std::string_view("a\0b", 3), true},
    };
    for (const Case& c : cases) EXPECT_EQ(capture::is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Latin1, BecomesUtf8) {
    // 0xE9, 0xA0 and 0xFF each become a two-byte sequence, while ASCII passes through unchanged.
    EXPECT_EQ(capture::latin1_to_utf8("caf\xe9 \xa0\xff"), "café \u00a0ÿ");
    EXPECT_EQ(capture::latin1_to_utf8("ascii"), "ascii");
}

}  // namespace
