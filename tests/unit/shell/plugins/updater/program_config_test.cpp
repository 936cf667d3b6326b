// The program's own updater entry is one the updater accepts: its key decodes and its one
// endpoint is https.

#include <gtest/gtest.h>

#include "config/context.h"
#include "shell/plugins/updater/https.h"
#include "shell/plugins/updater/updater.h"

namespace {

TEST(UpdaterProgramConfig, TheCompiledInEntryIsUsable) {
    const shell::AppConfiguration configuration = dorvi::build_configuration();
    auto config = shell::updater::read_updater_config(configuration.plugins.at("updater"));
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->endpoints.size(), 1u);
    EXPECT_TRUE(shell::updater::is_https_url(config->endpoints[0]));
    ASSERT_TRUE(config->pubkey);
    EXPECT_TRUE(shell::minisign::decode_public_key(*config->pubkey));
}

}  // namespace
