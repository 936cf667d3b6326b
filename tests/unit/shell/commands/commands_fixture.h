#pragma once
// A shell with two windows ("main", "side") on the mock runtime, and calls from the page
// of "main" that must succeed or must fail.

#include <gtest/gtest.h>

#include "fixture.h"

namespace shell::test {

inline nlohmann::json value_of(const std::shared_ptr<mock::MockRuntime::Answer>& answer) {
    EXPECT_TRUE(answer->answered);
    return nlohmann::json::parse(answer->text());
}

class Commands : public ::testing::Test {
protected:
    Commands() : shell_({}, {}, {"main", "side"}) {
        shell_.start();
    }
    // The value of a call that must succeed, and the error text of one that must fail.
    nlohmann::json call(const std::string& key, const nlohmann::json& args = nlohmann::json::object()) {
        auto answer = shell_.call(key, args.dump());
        EXPECT_TRUE(answer->ok()) << key << ": " << answer->text();
        return value_of(answer);
    }
    std::string error(const std::string& key, const nlohmann::json& args = nlohmann::json::object()) {
        auto answer = shell_.call(key, args.dump());
        EXPECT_FALSE(answer->ok()) << key << ": " << answer->text();
        const auto value = value_of(answer);
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
    MockShell shell_;
};


}  // namespace shell::test
