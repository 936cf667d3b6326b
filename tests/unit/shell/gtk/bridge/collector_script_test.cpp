// The collector learns which frames the engine lets reach the invocation scheme by a text
// the runtime puts into its script: a script without a single place for it fails, and the
// embedded one has that place.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/bridge/mailbox.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kSlot = "null /* granted frames */";

std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(CollectorScript, TheEmbeddedCollectorGetsTheGrantedFrames) {
    const std::vector<std::string> granted = {"^http://localhost:3000/", "^shell://localhost/"};
    const auto script = collector_script(granted);
    ASSERT_TRUE(script.ok()) << script.error();
    EXPECT_EQ(count(*script, kSlot), 0u);
    EXPECT_EQ(count(*script, nlohmann::json(granted).dump()), 1u);
    // Every frame may: the place keeps its null.
    const auto open = collector_script(std::nullopt);
    ASSERT_TRUE(open.ok()) << open.error();
    EXPECT_EQ(count(*open, kSlot), 1u);
}

TEST(CollectorScript, AScriptWithoutASinglePlaceForThemFails) {
    const std::vector<std::string> granted = {"^http://localhost:3000/"};
    for (const std::string source : {"var granted = null;", "var granted = null /* granted frame */;",
                                     "var a = null /* granted frames */, b = null /* granted frames */;"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(collector_script(source, granted).ok());
        EXPECT_FALSE(collector_script(source, std::nullopt).ok());
    }
    EXPECT_EQ(collector_script("var granted = null /* granted frames */;", granted).value(),
              "var granted = [\"^http://localhost:3000/\"];");
}

}  // namespace
}  // namespace shell::gtk
