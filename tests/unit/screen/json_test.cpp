/*
 * Checks the exact text that JsonWriter and the screen writers produce: string escaping, unsigned
 * numbers, frame objects (built from Base64 or from raw bytes), window records, and window arrays.
 * Every expectation is a byte-for-byte string comparison.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture/image/base64.h"
#include "screen/json_writer.h"
#include "screen/screen_frame.h"
#include "screen/window_info.h"

namespace screen {
namespace {

// take() is called on an rvalue writer and returns its finished text.
std::string escaped(std::string_view text) {
    JsonWriter writer;
    writer.string(text);
    return std::move(writer).take();
}

struct EscapeCase {
    std::string in;
    std::string out;
};

TEST(JsonString, EscapesOnlyQuoteBackslashAndControls) {
    const std::vector<EscapeCase> cases = {
        {"", R"("")"},
        {R"(Plan "B" \ final)", R"("Plan \"B\" \\ final")"},
        {"a\tb\r\nc", R"("a\tb\r\nc")"},
        {"\b\f", R"("\b\f")"},
        {std::string("\x00\x01\x0b\x1b\x1f", 5), R"("\u0000\u0001\u000b\u001b\u001f")"},
        {"a/b\x7f", "\"a/b\x7f\""},
        {"Окно — «Привет»", "\"Окно — «Привет»\""},
        {"  padded  ", R"("  padded  ")"},
        // Bytes are neither validated nor re-encoded.
        {"\xff\xc3", "\"\xff\xc3\""},
    };
    for (const auto& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

TEST(JsonNumber, PlainUnsignedDecimal) {
    // Values up to 4294967295 are written as plain digits, with no sign, exponent or grouping.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "0"}, {7, "7"}, {2147483648u, "2147483648"}, {4294967295u, "4294967295"}};
    for (const auto& [value, text] : cases) {
        JsonWriter writer;
        writer.number(value);
        EXPECT_EQ(writer.text(), text);
    }
}

TEST(WriteFrame, ExactTexts) {
    // Width and height may span the whole uint32 range, and the error member is escaped like any
    // other string.
    const std::vector<std::pair<ScreenFrame, std::string>> cases = {
        {{"AB+/cd==", 1280, 720, std::nullopt}, R"({"data":"AB+/cd==","width":1280,"height":720})"},
        {{"", 0, 0, "окно закрыто"}, R"({"data":"","width":0,"height":0,"error":"окно закрыто"})"},
        // Presence, not content, decides whether the member is written.
        {{"", 0, 0, ""}, R"({"data":"","width":0,"height":0,"error":""})"},
        {{"x", 4294967295u, 0, std::nullopt}, R"({"data":"x","width":4294967295,"height":0})"},
        {{"", 0, 0, "окно не отдаёт кадры: \"a\"\\b\r\n\t\x01\x1f/\x7f"},
         "{\"data\":\"\",\"width\":0,\"height\":0,\"error\":"
         "\"окно не отдаёт кадры: \\\"a\\\"\\\\b\\r\\n\\t\\u0001\\u001f/\x7f\"}"},
    };
    for (const auto& [frame, text] : cases) EXPECT_EQ(write_frame(frame), text);
}

// Every Base64 tail (no padding, "=", "==") and every byte value, against the text
// write_frame makes from the Base64 string.
TEST(WritePictureFrame, SameTextAsWriteFrameOfTheBase64) {
    // The sizes give every Base64 ending: 1 byte ends in "==", 2 in "=", 3 in none, and 256 (85 ×
    // 3 + 1) ends in "==" again. Size 256 also carries every byte value.
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    for (const std::size_t size : {0u, 1u, 2u, 3u, 256u}) {
        const std::span<const std::uint8_t> bytes(all.data(), size);
        EXPECT_EQ(write_picture_frame(bytes, 1920, 1200),
                  write_frame(ScreenFrame{capture::base64_encode(bytes), 1920, 1200, std::nullopt}))
            << size;
    }
    // Two bytes give three Base64 characters and one "=".
    EXPECT_EQ(write_picture_frame(std::vector<std::uint8_t>{0xff, 0xd8}, 2, 1), R"({"data":"/9g=","width":2,"height":1})");
}

TEST(WriteWindowInfo, ExactTexts) {
    const std::vector<std::pair<WindowInfo, std::string>> cases = {
        {{263170, R"(Plan "B" \ final)", "", 800, 600, ""},
         R"({"id":263170,"title":"Plan \"B\" \\ final","appName":"","width":800,"height":600,"thumbnail":""})"},
        {{4294967295u, " xterm\t", "XTerm", 160, 90, "data:image/jpeg;base64,/9j/4A+="},
         R"({"id":4294967295,"title":" xterm\t","appName":"XTerm","width":160,"height":90,)"
         R"("thumbnail":"data:image/jpeg;base64,/9j/4A+="})"},
        {{0, "Документ 1/2\x7f", "Текст", 2147483648u, 1, ""},
         "{\"id\":0,\"title\":\"Документ 1/2\x7f\",\"appName\":\"Текст\",\"width\":2147483648,"
         "\"height\":1,\"thumbnail\":\"\"}"},
    };
    for (const auto& [info, text] : cases) {
        // The writer already holds text, to show that write_window_info appends to it with no
        // separator and without clearing it.
        JsonWriter writer;
        writer.raw("prefix");
        write_window_info(info, writer);
        EXPECT_EQ(writer.text(), "prefix" + text);
    }
}

TEST(WriteWindowList, ArraysWithCommasBetweenRecordsOnly) {
    const WindowInfo a{1, "a", "", 200, 100, ""};
    const WindowInfo b{2, "b,c", "x", 300, 200, ""};
    const std::string ta = R"({"id":1,"title":"a","appName":"","width":200,"height":100,"thumbnail":""})";
    const std::string tb = R"({"id":2,"title":"b,c","appName":"x","width":300,"height":200,"thumbnail":""})";
    // Commas appear only between records, never after the last. A comma inside a title like "b,c"
    // stays part of the string.
    const std::vector<std::pair<std::vector<WindowInfo>, std::string>> cases = {
        {{}, "[]"},
        {{a}, "[" + ta + "]"},
        {{a, b}, "[" + ta + "," + tb + "]"},
        {{a, b, a}, "[" + ta + "," + tb + "," + ta + "]"},
    };
    for (const auto& [list, text] : cases) {
        JsonWriter writer;
        write_window_list(writer, list);
        EXPECT_EQ(writer.text(), text);
    }
}

}  // namespace
}  // namespace screen
