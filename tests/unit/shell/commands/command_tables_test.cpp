// The shell's command tables against this program's permission manifests and grants:
// adding a command is one table row plus its manifest entry and grant.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "config/permissions/permissions.h"
#include "shell/commands/commands.h"

namespace {

using Names = std::set<std::string, std::less<>>;

const dorvi::ManifestTable* manifest(std::string_view name) {
    const auto tables = dorvi::manifest_tables();
    auto it = std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.name == name; });
    return it == tables.end() ? nullptr : &*it;
}

// The commands of the namespace that pages are granted ("plugin:NS|command").
Names granted(std::string_view name_space) {
    const std::string prefix = "plugin:" + std::string(name_space) + "|";
    Names out;
    for (std::string_view key : dorvi::granted_command_keys())
        if (key.starts_with(prefix)) out.emplace(key.substr(prefix.size()));
    return out;
}

// Each row names a command of the namespace's manifest, once; the rows are exactly the
// granted commands. The manifests also list commands no page is granted (window creation,
// setters, macOS and mobile notions...): they are refused before dispatch and have no row.
TEST(CommandTables, EveryRowIsAManifestCommandAndEveryGrantedCommandHasOne) {
    for (const auto& ns : shell::commands::builtin_namespaces()) {
        SCOPED_TRACE(std::string(ns.name));
        const auto* table = manifest("core:" + std::string(ns.name));
        ASSERT_NE(table, nullptr);
        const Names commands(table->commands.begin(), table->commands.end());
        Names rows;
        for (const auto& row : ns.commands) {
            EXPECT_TRUE(rows.emplace(row.name).second) << "two rows for " << row.name;
            EXPECT_TRUE(commands.count(row.name)) << row.name << " is in no manifest";
            EXPECT_NE(row.handler, nullptr) << row.name;
        }
        EXPECT_EQ(rows, granted(ns.name));
    }
}

// No namespace of the shell's own manifests goes without its table.
TEST(CommandTables, EveryShellManifestHasANamespace) {
    Names names;
    for (const auto& ns : shell::commands::builtin_namespaces()) names.emplace(ns.name);
    for (const auto& table : dorvi::manifest_tables()) {
        if (!table.name.starts_with("core:")) continue;
        EXPECT_TRUE(names.count(table.name.substr(5))) << table.name;
    }
}

}  // namespace
