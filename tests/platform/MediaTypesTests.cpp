#include "platform/MediaTypes.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace mirabo;

namespace {

constexpr std::string_view sampleGlobs = R"(# This file was automatically generated
80:text/html:*.html
50:application/gzip:*.gz
50:application/x-compressed-tar:*.tar.gz
50:text/x-csrc:*.c:cs
50:text/x-c++src:*.C:cs
50:text/x-makefile:makefile
10:text/x-weak:*.mk
60:text/x-strong:*.mk
50:audio/x-wav:*.wav
50:image/x-misc:*.im[0-9]
50:text/x-ordered:*.ord
50:text/x-ordered-later:*.ord
50:text/x-none:__NOGLOBS__
50:text/x-flagged:*.flg:cs,other:future-field
not a line
x:text/bad-weight:*.bad
50:application/x-any:*
)";

TEST(MediaTypes, PicksTheBestMatchingGlob)
{
    struct Case {
        const char* fileName;
        std::optional<std::string> mimeType;
    };
    // The longest pattern wins among equal weights.
    const Case cases[] = { { "backup.tar.gz", "application/x-compressed-tar" }, { "notes.gz", "application/gzip" },
        // Case-insensitive globs match any case; "cs" globs only their own.
        { "Song.WAV", "audio/x-wav" }, { "main.c", "text/x-csrc" }, { "main.C", "text/x-c++src" },
        { "page.HTML", "text/html" },
        // A literal name beats every wildcard pattern, whatever its weight.
        { "Makefile", "text/x-makefile" },
        // The higher weight wins over file order.
        { "rules.mk", "text/x-strong" },
        // On a full tie the earlier line wins.
        { "a.ord", "text/x-ordered" }, { "scan.im7", "image/x-misc" },
        // Extra flags and fields do not hide the "cs" flag.
        { "x.flg", "text/x-flagged" }, { "x.FLG", "application/x-any" },
        // Malformed lines and __NOGLOBS__ are not patterns.
        { "__NOGLOBS__", "application/x-any" }, { "y.bad", "application/x-any" }, { "", std::nullopt } };
    const auto database = MediaTypeDatabase::parse(sampleGlobs);
    for (const auto& c : cases)
        EXPECT_EQ(database.mimeTypeForFileName(c.fileName), c.mimeType) << c.fileName;
}

TEST(MediaTypes, SystemTableGivesTheMediaFamilies)
{
    const auto& database = MediaTypeDatabase::system();
    ASSERT_FALSE(database.empty()) << "shared-mime-info is not installed";
    const std::pair<const char*, const char*> cases[] = {
        { "voice.wav", "audio" },
        { "track.MP3", "audio" },
        { "clip.mov", "video" },
        { "clip.m4v", "video" },
        { "photo.jpeg", "image" },
        { "scan.PNG", "image" },
        { "paper.pdf", "application" },
    };
    for (const auto& [name, family] : cases) {
        const auto mimeType = database.mimeTypeForFileName(name);
        ASSERT_TRUE(mimeType) << name;
        EXPECT_EQ(topLevelMediaType(*mimeType), family) << name;
    }
    EXPECT_EQ(database.mimeTypeForFileName("no-extension-here"), std::nullopt);
}

TEST(MediaTypes, UnreadableTableKnowsNoType)
{
    test::TempDir dir;
    const auto database = MediaTypeDatabase::load(dir / "missing-globs2");
    EXPECT_TRUE(database.empty());
    EXPECT_EQ(database.mimeTypeForFileName("song.wav"), std::nullopt);

    test::writeFile(dir / "globs2", "50:audio/x-wav:*.wav\n");
    EXPECT_EQ(MediaTypeDatabase::load(dir / "globs2").mimeTypeForFileName("a.wav"), "audio/x-wav");
}

} // namespace
