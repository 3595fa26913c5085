/*
 * These tests feed hand-written JSON and small release lists to the static functions of
 * ReleaseFeed and check what comes back. The three stages follow the path of an update check:
 * decode() turns text into releases, bestRelease() picks one of them, and preferredDownloadAsset()
 * picks an archive and its signature from that one. Each stage answers with an optional, so
 * "nothing usable" is an empty result and the tables expect std::nullopt for it. The tests share
 * no state; the release() helper builds the input for the later two stages.
 */
#include "services/ReleaseFeed.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mirabo {
namespace {

// Builds a published release with no assets unless told otherwise. The URLs are derived from the
// tag and the asset names, so a test can tell from a URL which asset it belongs to.
GitHubRelease release(
    std::string tag, std::vector<std::string> assetNames = {}, bool draft = false, bool prerelease = false)
{
    GitHubRelease result { tag, QUrl("https://example.test/releases/" + QString::fromStdString(tag)), {}, draft,
        prerelease };
    for (const std::string& name : assetNames)
        result.assets.push_back({ name, QUrl("https://example.test/download/" + QString::fromStdString(name)) });
    return result;
}

TEST(ReleaseFeed, DecodesTheFeedOrRejectsItWhole)
{
    const std::string good = R"([{"tag_name":"v2.0.0","html_url":"https://example.test/r/2","draft":false,
        "prerelease":false,"extra":1,"assets":[{"name":"a.tar.gz","browser_download_url":"https://example.test/a"}]}])";
    std::optional<std::vector<GitHubRelease>> decoded = ReleaseFeed::decode(good);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ((*decoded)[0].tagName, "v2.0.0");
    EXPECT_EQ((*decoded)[0].htmlUrl, QUrl("https://example.test/r/2"));
    ASSERT_EQ((*decoded)[0].assets.size(), 1u);
    EXPECT_EQ((*decoded)[0].assets[0].browserDownloadURL, QUrl("https://example.test/a"));

    // A complete entry, used below as the valid neighbour of a broken one.
    const std::string one
        = R"({"tag_name":"v1.0.0","html_url":"https://e.test/1","draft":false,"prerelease":false,"assets":[]})";
    // Each text breaks one thing: no array at the top, a missing asset list, a numeric tag, an
    // empty page URL, a flag given as text, an asset without a URL, and text that is not JSON.
    const char* spoiled[] = {
        R"({"not":"an array"})",
        R"([{"tag_name":"v1.0.0","html_url":"https://e.test/1","draft":false,"prerelease":false}])",
        R"([{"tag_name":1,"html_url":"https://e.test/1","draft":false,"prerelease":false,"assets":[]}])",
        R"([{"tag_name":"v1","html_url":"","draft":false,"prerelease":false,"assets":[]}])",
        R"([{"tag_name":"v1","html_url":"https://e.test/1","draft":"no","prerelease":false,"assets":[]}])",
        R"([{"tag_name":"v1","html_url":"https://e.test/1","draft":false,"prerelease":false,"assets":[{"name":"x"}]}])",
        "not json",
    };
    for (const char* text : spoiled)
        EXPECT_FALSE(ReleaseFeed::decode(text)) << text;
    // One incomplete entry discards the good one before it too; a partial list is not returned.
    EXPECT_FALSE(ReleaseFeed::decode("[" + one + R"(,{"tag_name":"v3"}])"));
    // An empty array is a valid feed without releases, which differs from a failed decode.
    EXPECT_TRUE(ReleaseFeed::decode("[]"));
}

TEST(ReleaseFeed, ChoosesTheHighestPublishedRelease)
{
    struct Case {
        std::vector<GitHubRelease> feed;
        std::optional<std::string> chosenTag;
    };
    // On a tie the first entry of the feed wins, with or without the "v". Drafts and flagged
    // prereleases are skipped even at 9.0.0 and 8.0.0, while a tag such as 2.0.0-rc.1 without the
    // flag can win. Numbers compare as numbers: 1.10.0 beats 1.9.3.
    const Case cases[] = {
        { { release("2.0.0"), release("2.1.0") }, "2.1.0" },
        { { release("2.0.0"), release("v2.0.0") }, "2.0.0" },
        { { release("v2.0.0"), release("2.0.0") }, "v2.0.0" },
        { { release("1.0.0"), release("9.0.0", {}, true), release("8.0.0", {}, false, true) }, "1.0.0" },
        { { release("2.0.0-rc.1"), release("1.9.0") }, "2.0.0-rc.1" },
        { { release("2.0.0-rc.1"), release("2.0.0") }, "2.0.0" },
        { { release("v1.10.0"), release("v1.9.3") }, "v1.10.0" },
        { { release("3.0.0", {}, true) }, std::nullopt },
        { {}, std::nullopt },
    };
    for (const Case& c : cases) {
        std::optional<GitHubRelease> best = ReleaseFeed::bestRelease(c.feed);
        ASSERT_EQ(best.has_value(), c.chosenTag.has_value());
        if (best) {
            EXPECT_EQ(best->tagName, *c.chosenTag);
        }
    }
}

TEST(ReleaseFeed, TheChosenReleaseDoesNotDependOnTheFeedsOrder)
{
    // Compared as text, "3" is above "2a"; as numbers, 3 is below 22.
    std::vector<std::string> tags = { "v1.0-1", "v1.0-22", "v1.0-2a", "v1.0-3" };
    // std::next_permutation stops after the last arrangement in sorted order, so only a sorted
    // start visits all 24.
    std::sort(tags.begin(), tags.end());
    do {
        std::vector<GitHubRelease> feed;
        for (const std::string& tag : tags)
            feed.push_back(release(tag));
        // Mixing text and number comparison makes a circle: 22 is below 2a, 2a is below 3, and 3
        // is below 22. A scan that keeps the larger of each pair would then give a winner that
        // depends on the order.
        const std::optional<GitHubRelease> best = ReleaseFeed::bestRelease(feed);
        ASSERT_TRUE(best);
        EXPECT_EQ(best->tagName, "v1.0-2a") << tags[0] << " " << tags[1] << " " << tags[2] << " " << tags[3];
    } while (std::next_permutation(tags.begin(), tags.end()));
}

TEST(ReleaseFeed, ChoosesTheLinuxArchiveWithItsSignature)
{
    struct Case {
        std::vector<std::string> assets;
        std::optional<std::string> archive;
    };
    // In the first case the Mirabo archive wins although another complete pair stands before it.
    // The second shows that a differently named Linux archive is still taken when it is the only
    // match.
    const Case cases[] = {
        { { "other-linux-x86_64.tar.gz", "other-linux-x86_64.tar.gz.sig", "Mirabo-v2.0.0-linux-x86_64.tar.gz",
              "Mirabo-v2.0.0-linux-x86_64.tar.gz.sig" },
            "Mirabo-v2.0.0-linux-x86_64.tar.gz" },
        { { "Mirabo-2.0.0-darwin.dmg", "b-linux-x86_64.tar.gz", "b-linux-x86_64.tar.gz.sig" },
            "b-linux-x86_64.tar.gz" },
        // Without its signature the archive is of no use.
        { { "Mirabo-v2.0.0-linux-x86_64.tar.gz" }, std::nullopt },
        { { "Mirabo-v2.0.0-linux-x86_64.tar.gz", "other.sig" }, std::nullopt },
        // Name tests are case-sensitive and need the ".tar.gz" ending.
        { { "Mirabo-v2.0.0-LINUX-X86_64.tar.gz", "Mirabo-v2.0.0-LINUX-X86_64.tar.gz.sig" }, std::nullopt },
        { { "Mirabo-v2.0.0-linux-x86_64.zip", "Mirabo-v2.0.0-linux-x86_64.zip.sig" }, std::nullopt },
        { { "Mirabo-v2.0.0-linux-aarch64.tar.gz", "Mirabo-v2.0.0-linux-aarch64.tar.gz.sig" }, std::nullopt },
        { {}, std::nullopt },
    };
    for (const Case& c : cases) {
        std::optional<ReleaseDownload> chosen = ReleaseFeed::preferredDownloadAsset(release("v2.0.0", c.assets));
        ASSERT_EQ(chosen.has_value(), c.archive.has_value()) << (c.archive ? *c.archive : "none");
        if (chosen) {
            EXPECT_EQ(chosen->archive.name, *c.archive);
            EXPECT_EQ(chosen->signature.name, *c.archive + ".sig");
            // The path proves that the signature carries its own URL and not the archive's.
            EXPECT_EQ(chosen->signature.browserDownloadURL.path(),
                QString::fromStdString("/download/" + *c.archive + ".sig"));
        }
    }
}

} // namespace
} // namespace mirabo
