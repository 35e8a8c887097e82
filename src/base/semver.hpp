#pragma once
// Semantic versions (SemVer 2.0.0): parsing, canonical text and precedence, with build metadata
// compared last as a tie-break so that versions differing only in build metadata are ordered.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::base {

struct Version {
    // One dot-separated pre-release or build identifier: numeric or alphanumeric.
    using Identifier = std::variant<std::uint64_t, std::string>;

    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<Identifier> pre;
    std::vector<Identifier> build;

    // Parses "MAJOR.MINOR.PATCH[-pre][+build]"; the error text says what is wrong and where.
    [[nodiscard]] static std::expected<Version, std::string> parse(std::string_view text);
    // Canonical text, e.g. "1.2.0-rc.1+build.5".
    std::string to_string() const;

    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace tarnwick::base
