#pragma once
// A folder of its own for each test, removed after it: tests of what the program leaves on
// disk work in it as the engine and the user would.

#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace unit_support {

class ScratchFolder : public ::testing::Test {
public:
    void SetUp() override {
        gchar* made = g_dir_make_tmp("unit-test-XXXXXX", nullptr);
        ASSERT_NE(made, nullptr);
        root_ = made;
        g_free(made);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    void write(const std::string& name, const std::string& bytes) const { std::ofstream(path(name)) << bytes; }

    std::filesystem::path root_;
};

}  // namespace unit_support
