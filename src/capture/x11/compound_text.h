#pragma once
// COMPOUND_TEXT, the ISO 2022 form X clients such as xterm give WM_NAME when a title
// is not all ISO 8859-1: escape sequences switch between the character sets of the
// X Consortium's list, and extended segments carry others (UTF-8 among them).

#include <optional>
#include <string>
#include <string_view>

namespace capture {

// The text as UTF-8; nullopt when it is malformed or uses a character set not known
// here. Depends on no locale and no X connection, so any thread may call it.
std::optional<std::string> compound_text_to_utf8(std::string_view text);

}  // namespace capture
