/*
 * Pins how version texts are split, compared and taken from release tags, calling the functions
 * directly with no fixture or shared state. Tables of worked cases settle the results for odd
 * input, and a randomised test then checks that the same comparison stays consistent across a
 * whole set of versions. The last two tests take the core comparison, the prerelease comparison
 * and the tag prefix on their own, so that a failure there points at one step.
 */
#include "services/UpdateVersions.h"

#include <gtest/gtest.h>

#include <random>

namespace mirabo {
namespace {

TEST(UpdateVersions, SplitsCoreAndPrerelease)
{
    struct Case {
        const char* text;
        std::vector<int64_t> core;
        std::optional<std::string> prerelease;
    };
    // Leading dashes are skipped, and the next dash ends the core, so 1.2.0--x leaves -x. Empty
    // pieces are dropped, and a piece that is not wholly a number or that overflows counts as 0:
    // 2.0.3+build gives 2, 0, 0 because 3+build is no number.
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
    // A missing core part counts as 0, so 1.4 equals 1.4.0, and a version without a prerelease
    // ranks above the same core with one. V2.0.0 equals 0 because V2 is no number.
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
        // Numbers rank below words, as semantic versioning has it.
        { "1.0-3", "1.0-22", -1 },
        { "1.0-22", "1.0-2a", -1 },
        { "1.0-3", "1.0-2a", -1 },
        { "1.0.0-rc.9", "1.0.0-rc.-x", -1 },
        { "1.0.0-+7", "1.0.0-07", 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// Which of several releases is highest must not depend on the order the feed
// lists them in, and that takes a comparison that orders every set of
// versions one way: antisymmetric and transitive, ties included.
TEST(UpdateVersions, ComparisonIsATotalOrderOnRandomVersions)
{
    // The seed is fixed so that a failing set comes back on the next run.
    std::mt19937 random(42);
    // Spellings that a careless rule would order in a circle: 3 < 22 as numbers, but 22 < 2a and
    // 2a < 3 as text, and then no release would be the highest. 3 and +3 bring in a tie.
    const char* identifiers[] = { "0", "1", "2", "3", "10", "22", "007", "+3", "-1", "2a", "3a", "a", "b", "rc",
        "beta", "A", "-x", "x-1", "9z" };
    const auto pick = [&random](size_t count) {
        return std::uniform_int_distribution<size_t>(0, count - 1)(random);
    };
    const auto identifierCount = std::size(identifiers);
    std::vector<std::string> versions;
    for (int i = 0; i < 240; ++i) {
        // There are only four cores, 0.0 to 1.1, so many pairs tie there and the prerelease
        // decides.
        std::string version = std::to_string(pick(2)) + "." + std::to_string(pick(2));
        if (pick(4) != 0) {
            version += "-";
            for (size_t n = 1 + pick(3); n > 0; --n) {
                version += identifiers[pick(identifierCount)];
                // About one separator in eight is doubled, which makes an empty identifier that
                // must not count.
                if (n > 1)
                    version += pick(8) == 0 ? ".." : ".";
            }
        }
        versions.push_back(version);
    }
    const size_t count = versions.size();
    // Each ordered pair is compared once up front, 57,600 calls, because the loops below go
    // through 13.8 million triples.
    std::vector<int> order(count * count);
    for (size_t a = 0; a < count; ++a) {
        for (size_t b = 0; b < count; ++b)
            order[a * count + b] = compareVersions(versions[a], versions[b]);
    }
    const auto cmp = [&](size_t a, size_t b) { return order[a * count + b]; };
    for (size_t a = 0; a < count; ++a) {
        for (size_t b = 0; b < count; ++b) {
            // Where a equals b this also demands 0 for a version against itself.
            ASSERT_EQ(cmp(a, b), -cmp(b, a)) << versions[a] << " vs " << versions[b];
            for (size_t c = 0; c < count; ++c) {
                if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
                    ASSERT_LE(cmp(a, c), 0) << versions[a] << " <= " << versions[b] << " <= " << versions[c];
                    // One strict step makes the whole chain strict: a tie followed by a "less
                    // than" must not end in a tie.
                    if (cmp(a, b) < 0 || cmp(b, c) < 0) {
                        ASSERT_LT(cmp(a, c), 0) << versions[a] << " < " << versions[b] << " <= " << versions[c];
                    }
                }
            }
        }
    }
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
    // 0xC3 is above z, 0x7A, only as an unsigned byte; as a signed char it would be negative and
    // sort first.
    EXPECT_EQ(comparePrerelease("\xc3\xa9", "z"), 1);
}

TEST(UpdateVersions, TakesOneLowerCaseVFromATag)
{
    EXPECT_EQ(versionFromTag("v2.0.0"), "2.0.0");
    // One v goes and the rest is not checked, so V2.0.0 below stays whole and would compare as
    // version 0.
    EXPECT_EQ(versionFromTag("vv2"), "v2");
    EXPECT_EQ(versionFromTag("V2.0.0"), "V2.0.0");
    EXPECT_EQ(versionFromTag("v"), "");
    EXPECT_EQ(versionFromTag(""), "");
}

} // namespace
} // namespace mirabo
