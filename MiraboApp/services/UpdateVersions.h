#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// A release version cut into its numeric core and its optional pre-release
// text, the two halves that decide which release is newer.
struct VersionParts {
    std::vector<int64_t> core;
    std::optional<std::string> prerelease;

    friend bool operator==(const VersionParts&, const VersionParts&) = default;
};

// Release version texts are read leniently: a tag in the feed that does not
// follow the usual form must still compare, never fail a check.
VersionParts splitVersion(std::string_view text);

// Three-way results: -1 when the first is lower, 0 when equal, 1 when higher.
int compareCore(const std::vector<int64_t>& a, const std::vector<int64_t>& b);
int comparePrerelease(std::string_view a, std::string_view b);
int compareVersions(std::string_view a, std::string_view b);

// The version a release tag names: the tag without one leading lower-case
// "v" (an upper-case "V" stays).
std::string versionFromTag(std::string_view tag);

} // namespace mirabo
