#include "services/UpdateVersions.h"

#include <gtest/gtest.h>

namespace mirabo {
namespace {

TEST(UpdateVersions, SplitsCoreAndPrerelease)
{
    struct Case {
        const char* text;
        std::vector<int64_t> core;
        std::optional<std::string> prerelease;
    };
    const Case cases[] = {
        { "1.2.0-beta.1", { 1, 2, 0 }, "beta.1" },
        { "1.2.0-rc-2", { 1, 2, 0 }, "rc-2" },
        { "-1.2.0", { 1, 2, 0 }, std::nullopt },
        { "1.2.0-", { 1, 2, 0 }, std::nullopt },
        { "1.2.0--x", { 1, 2, 0 }, "-x" },
        { "1.x.3", { 1, 0, 3 }, std::nullopt },
        { "2.0.3+build", { 2, 0, 0 }, std::nullopt },
        { "1..2", { 1, 2 }, std::nullopt },
        { "+7.-2", { 7 }, "2" },
        { "+7.08", { 7, 8 }, std::nullopt },
        { "99999999999999999999.1", { 0, 1 }, std::nullopt },
        { "V2", { 0 }, std::nullopt },
        { "", {}, std::nullopt },
        { "---", {}, std::nullopt },
    };
    for (const Case& c : cases) {
        VersionParts parts = splitVersion(c.text);
        EXPECT_EQ(parts.core, c.core) << c.text;
        EXPECT_EQ(parts.prerelease, c.prerelease) << c.text;
    }
}

TEST(UpdateVersions, ComparesVersions)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        { "1.10.0", "1.9.3", 1 },
        { "1.4", "1.4.0", 0 },
        { "1.4.0.1", "1.4", 1 },
        { "1.5.0-beta.2", "1.5.0-beta.10", -1 },
        { "1.5.0-alpha", "1.5.0-alpha.1", -1 },
        { "1.5.0-alpha", "1.5.0-beta", -1 },
        { "1.5.0-rc.1", "1.5.0", -1 },
        { "1.5.0", "1.5.0-rc.1", 1 },
        { "1.5.0-rc.1", "1.5.0-rc.1", 0 },
        { "V2.0.0", "0", 0 },
        { "", "0", 0 },
        { "", "0.0.1", -1 },
        { "2.0.0", "1.0.0", 1 },
        { "1.0.0", "2.0.0", -1 },
        { "1.0.0-1", "1.0.0-a", -1 },
        { "1.0.0-a..b", "1.0.0-a.b", 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(UpdateVersions, ComparesCoresAndPrereleasesOnTheirOwn)
{
    EXPECT_EQ(compareCore({}, { 0, 0 }), 0);
    EXPECT_EQ(compareCore({ 1 }, { 1, 0, 1 }), -1);
    EXPECT_EQ(compareCore({ -1 }, {}), -1);
    EXPECT_EQ(comparePrerelease("", ""), 0);
    EXPECT_EQ(comparePrerelease("beta", "alpha"), 1);
    EXPECT_EQ(comparePrerelease("a.10", "a.9"), 1);
    // Plain text order is by code point, so upper case sorts first.
    EXPECT_EQ(comparePrerelease("Beta", "alpha"), -1);
    EXPECT_EQ(comparePrerelease("\xc3\xa9", "z"), 1);
}

TEST(UpdateVersions, TakesOneLowerCaseVFromATag)
{
    EXPECT_EQ(versionFromTag("v2.0.0"), "2.0.0");
    EXPECT_EQ(versionFromTag("vv2"), "v2");
    EXPECT_EQ(versionFromTag("V2.0.0"), "V2.0.0");
    EXPECT_EQ(versionFromTag("v"), "");
    EXPECT_EQ(versionFromTag(""), "");
}

} // namespace
} // namespace mirabo
