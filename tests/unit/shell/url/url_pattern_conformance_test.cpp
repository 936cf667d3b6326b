// Runs the URL Pattern conformance data (web-platform-tests) against our engine,
// with the checks of the data's own JavaScript harness.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/url/url_pattern.h"

namespace shell {
namespace {

using json = nlohmann::json;

// Cases that cannot apply to this engine, by index in the data file.
const std::map<std::size_t, std::string>& skipped() {
    static const std::string no_harness_rule =
        "no inputs and no expected pattern strings: wants the raw hostname echoed and an exactly empty "
        "port for a hostname-only init, which the other entries (#125) contradict";
    static const std::map<std::size_t, std::string> list = {
        {222, "wants '/' inside a hostname group to be an error; #278 wants the URL Standard's cut at '/'"},
        {276, no_harness_rule},
        {277, "wants '%' kept in a domain; the URL Standard forbids it (forbidden domain code point)"},
        {278, no_harness_rule},
        {286, "wants '\\' in a hostname to be an error; the URL Standard ends a special host there, as at '/'"},
        {289, no_harness_rule},
        {290, no_harness_rule},
        {291, no_harness_rule},
        {314, "JavaScript drops an empty iteration of a quantified group (undefined); PCRE2 keeps it (\"\")"},
        {337, "class set subtraction '--' of the RegExp v flag: PCRE2 10.42 has no such syntax"},
        {338, "class set intersection '&&' of the RegExp v flag: PCRE2 10.42 has no such syntax"},
    };
    return list;
}

struct Case {
    std::size_t index = 0;
    json entry;
    std::string load_error;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << "#" << c.index << " " << (c.load_error.empty() ? c.entry.dump() : c.load_error);
}

std::vector<Case> load_cases() {
    std::ifstream in(URLPATTERN_DATA);
    if (!in) return {Case{0, {}, std::string("cannot read the conformance data ") + URLPATTERN_DATA}};
    json data = json::parse(in, nullptr, false);
    if (data.is_discarded() || !data.is_array()) {
        return {Case{0, {}, std::string("the conformance data is not a JSON array: ") + URLPATTERN_DATA}};
    }
    std::vector<Case> cases;
    for (std::size_t i = 0; i < data.size(); ++i) cases.push_back(Case{i, data[i], {}});
    return cases;
}

const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

UrlPatternInit init_from(const json& j) {
    UrlPatternInit init;
    auto take = [&](const char* key, std::optional<std::string>& out) {
        if (j.contains(key)) out = j[key].get<std::string>();
    };
    take("protocol", init.protocol);
    take("username", init.username);
    take("password", init.password);
    take("hostname", init.hostname);
    take("port", init.port);
    take("pathname", init.pathname);
    take("search", init.search);
    take("hash", init.hash);
    take("baseURL", init.base_url);
    return init;
}

const std::optional<std::string>& init_member(const UrlPatternInit& init, const std::string& name) {
    if (name == "protocol") return init.protocol;
    if (name == "username") return init.username;
    if (name == "password") return init.password;
    if (name == "hostname") return init.hostname;
    if (name == "port") return init.port;
    if (name == "pathname") return init.pathname;
    if (name == "search") return init.search;
    return init.hash;
}

const std::string& pattern_member(const UrlPattern& p, const std::string& name) {
    if (name == "protocol") return p.protocol();
    if (name == "username") return p.username();
    if (name == "password") return p.password();
    if (name == "hostname") return p.hostname();
    if (name == "port") return p.port();
    if (name == "pathname") return p.pathname();
    if (name == "search") return p.search();
    return p.hash();
}

const UrlPatternComponentResult& result_member(const UrlPatternResult& r, const std::string& name) {
    if (name == "protocol") return r.protocol;
    if (name == "username") return r.username;
    if (name == "password") return r.password;
    if (name == "hostname") return r.hostname;
    if (name == "port") return r.port;
    if (name == "pathname") return r.pathname;
    if (name == "search") return r.search;
    return r.hash;
}

std::string url_member(const Url& u, const std::string& name) {
    if (name == "protocol") return u.protocol();
    if (name == "username") return u.username();
    if (name == "password") return u.password();
    if (name == "hostname") return u.hostname();
    if (name == "port") return u.port();
    if (name == "pathname") return u.pathname();
    if (name == "search") return u.search();
    return u.hash();
}

// new URLPattern(...args), with the JavaScript overloads: (input, baseURL, options)
// and (input, options).
base::Result<UrlPattern> construct(const json& args) {
    UrlPatternOptions options;
    std::optional<std::string> base;
    if (args.size() >= 2) {
        if (args[1].is_string()) {
            base = args[1].get<std::string>();
        } else if (args.size() == 3) {
            base = "[object Object]";  // what the dictionary becomes as a URL string
        } else {
            options.ignore_case = args[1].value("ignoreCase", false);
        }
    }
    if (args.size() == 3 && args[2].is_object()) options.ignore_case = args[2].value("ignoreCase", false);
    if (args.empty()) return UrlPattern::create(UrlPatternInit{}, options);
    if (args[0].is_string()) {
        const std::string input = args[0].get<std::string>();
        return base ? UrlPattern::create(input, *base, options) : UrlPattern::create(input, std::nullopt, options);
    }
    if (base) return base::err("a base URL cannot go with an init dictionary");
    return UrlPattern::create(init_from(args[0]), options);
}

struct Inputs {
    UrlPatternInput input;
    std::optional<std::string> base;
};

Inputs inputs_from(const json& args) {
    Inputs in{UrlPatternInit{}, std::nullopt};
    if (!args.empty()) {
        if (args[0].is_string()) {
            in.input = args[0].get<std::string>();
        } else {
            in.input = init_from(args[0]);
        }
    }
    if (args.size() > 1) in.base = args[1].get<std::string>();
    return in;
}

using Groups = std::map<std::string, std::optional<std::string>>;

class UrlPatternConformance : public ::testing::TestWithParam<Case> {};

TEST_P(UrlPatternConformance, MatchesExpectations) {
    const Case& c = GetParam();
    ASSERT_TRUE(c.load_error.empty()) << c.load_error;
    if (auto it = skipped().find(c.index); it != skipped().end()) GTEST_SKIP() << it->second;
    const json& entry = c.entry;
    const json& pattern_args = entry["pattern"];

    auto pattern = construct(pattern_args);
    if (entry.contains("expected_obj") && entry["expected_obj"] == "error") {
        EXPECT_FALSE(pattern.ok()) << "constructor should have failed";
        return;
    }
    ASSERT_TRUE(pattern.ok()) << pattern.error();

    const json expected_obj = entry.value("expected_obj", json::object());
    const json exactly_empty = entry.value("exactly_empty_components", json::array());
    auto is_exactly_empty = [&](const std::string& name) {
        for (const auto& e : exactly_empty) {
            if (e == name) return true;
        }
        return false;
    };

    // The expected pattern strings, derived as the data's harness derives them.
    std::optional<Url> base_url;
    if (!pattern_args.empty() && pattern_args[0].is_object() && pattern_args[0].contains("baseURL") &&
        !pattern_args[0]["baseURL"].get<std::string>().empty()) {
        auto parsed = parse_url(pattern_args[0]["baseURL"].get<std::string>());
        ASSERT_TRUE(parsed.ok());
        base_url = *parsed;
    } else if (pattern_args.size() > 1 && pattern_args[1].is_string()) {
        auto parsed = parse_url(pattern_args[1].get<std::string>());
        ASSERT_TRUE(parsed.ok());
        base_url = *parsed;
    }
    const std::map<std::string, std::vector<std::string>> earlier = {
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    const bool object_pattern = !pattern_args.empty() && pattern_args[0].is_object();
    for (const std::string name : kComponents) {
        std::string expected;
        if (expected_obj.contains(name)) {
            expected = expected_obj[name].get<std::string>();
        } else if (is_exactly_empty(name)) {
            expected = "";
        } else if (object_pattern && pattern_args[0].contains(name) &&
                   !pattern_args[0][name].get<std::string>().empty()) {
            expected = pattern_args[0][name].get<std::string>();
        } else if (object_pattern && [&] {
                       for (const auto& e : earlier.at(name)) {
                           if (pattern_args[0].contains(e)) return true;
                       }
                       return false;
                   }()) {
            expected = "*";
        } else if (base_url && name != "username" && name != "password") {
            expected = url_member(*base_url, name);
        } else {
            expected = "*";
        }
        EXPECT_EQ(pattern_member(*pattern, name), expected) << "pattern string of " << name;
    }

    const json input_args = entry.value("inputs", json::array());
    const Inputs inputs = inputs_from(input_args);
    auto tested = pattern->test(inputs.input, inputs.base);
    auto executed = pattern->exec(inputs.input, inputs.base);
    if (entry.contains("expected_match") && entry["expected_match"] == "error") {
        EXPECT_FALSE(tested.ok()) << "test() should have failed";
        EXPECT_FALSE(executed.ok()) << "exec() should have failed";
        return;
    }
    ASSERT_TRUE(tested.ok()) << tested.error();
    ASSERT_TRUE(executed.ok()) << executed.error();
    const json expected_match = entry.value("expected_match", json());
    EXPECT_EQ(*tested, expected_match.is_object()) << "test() result";
    if (!expected_match.is_object()) {
        EXPECT_FALSE(executed->has_value()) << "exec() should not match";
        return;
    }
    ASSERT_TRUE(executed->has_value()) << "exec() should match";
    const UrlPatternResult& result = **executed;

    const json expected_inputs = expected_match.value("inputs", input_args);
    ASSERT_EQ(result.inputs.size(), expected_inputs.size());
    for (std::size_t i = 0; i < expected_inputs.size(); ++i) {
        if (expected_inputs[i].is_string()) {
            ASSERT_TRUE(std::holds_alternative<std::string>(result.inputs[i]));
            EXPECT_EQ(std::get<std::string>(result.inputs[i]), expected_inputs[i].get<std::string>());
        } else {
            ASSERT_TRUE(std::holds_alternative<UrlPatternInit>(result.inputs[i]));
            const auto expected_init = init_from(expected_inputs[i]);
            for (const std::string name : kComponents) {
                EXPECT_EQ(init_member(std::get<UrlPatternInit>(result.inputs[i]), name),
                          init_member(expected_init, name))
                    << "exec() input " << i << " " << name;
            }
        }
    }

    for (const std::string name : kComponents) {
        std::string expected_input;
        Groups expected_groups;
        if (expected_match.contains(name)) {
            const json& obj = expected_match[name];
            expected_input = obj["input"].get<std::string>();
            for (const auto& [key, value] : obj["groups"].items()) {
                expected_groups[key] = value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
            }
        } else if (!is_exactly_empty(name)) {
            expected_groups["0"] = "";
        }
        const auto& actual = result_member(result, name);
        Groups actual_groups(actual.groups.begin(), actual.groups.end());
        EXPECT_EQ(actual.input, expected_input) << "exec() input of " << name;
        EXPECT_EQ(actual_groups, expected_groups) << "exec() groups of " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Data, UrlPatternConformance, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.load_error.empty() ? "case_" + std::to_string(info.param.index)
                                                                  : std::string("missing_data");
                         });

}  // namespace
}  // namespace shell
