#pragma once
// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH[-PRE][+BUILD].

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // dot-separated identifiers; empty: a release
    std::string build;  // build metadata; empty: none

    std::string to_string() const;

    // Precedence: numbers numerically, a pre-release below its release, pre-release
    // identifiers one by one. Build metadata has no precedence; it only breaks ties,
    // so that equal compares equal only for identical versions.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) = default;
};

// The precedence order alone (build metadata ignored).
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers, numbers
// that fit 64 bits.
base::Result<Version> parse_version(std::string_view text);

}  // namespace shell
