#include "base/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NestingCase {
    std::string text;
    bool too_deep;
};

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonNesting, CountsOnlyBracketsOutsideStringsUpToTheLimit) {
    const NestingCase cases[] = {
        {"", false},
        {"null", false},
        {nested(3), false},                                     // exactly the limit
        {nested(4), true},                                      // one past it
        {R"({"a":[{"b":1}],"c":{"d":[]}})", false},             // siblings do not add up
        {R"(["[[[[[[", "{{{{"])", false},                        // brackets inside strings
        {R"(["\"[[[[[[\\", [[[]]]])", true},                    // escapes end where they should
        {"]]]]" + nested(4), true},                             // stray closers buy no room
        {std::string(4, '['), true},                            // unclosed still counts
    };
    for (const auto& c : cases) EXPECT_EQ(base::json_nests_deeper_than(c.text, 3), c.too_deep) << c.text;
}

}  // namespace
