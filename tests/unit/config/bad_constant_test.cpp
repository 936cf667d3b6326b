// Built once per bad build setting (see CMakeLists.txt): the context builder must end
// in a panic that carries the failing parser's own error text.

#include <gtest/gtest.h>

#include <string>

#include "base/panic.h"
#include "config/build_settings.h"
#include "config/context.h"

// One suite per build, so the test names stay distinct.
#define CONFIG_BAD_TEST(suite, name) TEST(suite, name)

namespace {

std::string expected_error() {
#if defined(CONFIG_BAD_SITE_HOST)
    return shell::parse_url("https://" + std::string(dorvi::build_settings::kSiteHost) + "/").error();
#elif defined(CONFIG_BAD_VERSION)
    return shell::parse_version(dorvi::build_settings::kVersion).error();
#else
#error "build this test with CONFIG_BAD_SITE_HOST or CONFIG_BAD_VERSION"
#endif
}

CONFIG_BAD_TEST(CONFIG_BAD_SUITE, BuildContextPanicsWithTheParsersText) {
    const std::string expected = expected_error();
    ASSERT_FALSE(expected.empty());
    try {
        (void)dorvi::build_context(dorvi::embedded_assets());
        FAIL() << "build_context returned with a bad constant";
    } catch (const base::Panic& panic) {
        EXPECT_EQ(panic.message(), expected);
        EXPECT_STREQ(panic.what(), expected.c_str());
    }
}

CONFIG_BAD_TEST(CONFIG_BAD_SUITE, EveryBuildPanicsAgain) {
    // Nothing of a failed run is left behind to change the next one.
    for (int i = 0; i < 2; ++i) EXPECT_THROW((void)dorvi::build_context(dorvi::embedded_assets()), base::Panic);
}

}  // namespace
