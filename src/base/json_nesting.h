#pragma once
// A bound on how deeply a JSON text nests, checked before a recursive parser sees it.

#include <cstddef>
#include <string_view>

namespace base {

// True when arrays and objects nest deeper than `limit` anywhere in the text. Brackets
// inside strings do not count, and a stray closing bracket does not lower the count below
// zero, so it cannot buy room for deeper nesting after it. Stops at the first level past
// the limit.
inline bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace base
