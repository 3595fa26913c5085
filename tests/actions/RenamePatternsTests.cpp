/*
 * Checks how a rename pattern becomes a file name and how that name is then applied to a file on
 * disk. Most tests are tables: a file is created, the pattern goes through applyRenamePattern, and
 * the returned name or the failure text is compared. Name cleaning is tested alone through
 * cleanFileName, then renameFile runs pattern, optional cleaning and move together. Dates are kept
 * predictable by passing the current time in or by stamping the file's modification time.
 */
#include "actions/RenamePatterns.h"

#include "actions/ActionTestSupport.h"
#include "model/ActionError.h"
#include "platform/FileSystemError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

using namespace mirabo;

namespace {

// Uses the local time zone, so the expected day is the one the user's clock shows and not the UTC
// day.
std::string localDay(std::time_t time)
{
    std::tm parts {};
    ::localtime_r(&time, &parts);
    // A date such as 2024-03-05 takes 10 characters and a terminator, so 16 is enough for
    // four-digit years.
    std::array<char, 16> text {};
    std::strftime(text.data(), text.size(), "%Y-%m-%d", &parts);
    return text.data();
}

// The count is of pieces, not bytes: a two-byte letter repeated 128 times gives 256 bytes.
std::string repeated(std::string_view piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(RenamePattern, ExpandsTokensOnRealFiles)
{
    // Noon UTC on 5 March 2024: the same day in every time zone a test runs in.
    const auto now = *parseISO8601("2024-03-05T12:00:00Z");
    const std::time_t modified = 1672660800; // 2023-01-02T12:00:00Z
    struct Case {
        std::string fileName;
        std::size_t size;
        std::string pattern;
        std::string expected;
    };
    // A pattern that does not deal with the extension gets it appended with its case kept, as in
    // "Report-2024-03-05.PDF". Nothing is appended when the pattern uses {extension}, which gives
    // "txt-a", or when it already ends in the extension in another case, which gives "a.pdf".
    // Tokens are case-sensitive, and unknown ones stay as typed. {name} is filled in before
    // {current_date}, so a token inside the old file name is expanded too. The last case is
    // exactly at the limit: 251 + 4 = 255.
    const std::vector<Case> cases {
        { "Report.PDF", 0, "{name}-{current_date}", "Report-2024-03-05.PDF" },
        { "a.txt", 0, "{name}.{extension}", "a.txt" },
        { "a.txt", 0, "{extension}-{name}", "txt-a" },
        { "a.PDF", 0, "{name}.pdf", "a.pdf" },
        { "noext", 0, "{name}-x{extension}", "noext-x" },
        { "x.bin", 1536, "{size}", "1.5KB.bin" },
        { "x.bin", 1023, "{size}", "1023B.bin" },
        { "x.bin", 1048576, "{size}", "1.0MB.bin" },
        { "x.bin", 0, "{size}", "0B.bin" },
        { "m.txt", 0, "{date_modified} {name}", "2023-01-02 m.txt" },
        { "{current_date}.txt", 0, "{name}", "2024-03-05.txt" },
        { "a.txt", 0, "{unknown}-{Name}-{name}", "{unknown}-{Name}-a.txt" },
        { "archive.tar.gz", 0, "{name}", "archive.tar.gz" },
        { "a.txt", 0, repeated("x", 251), repeated("x", 251) + ".txt" },
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto path = dir / c.fileName;
        // The length feeds {size}, which counts in steps of 1024: 1536 / 1024 gives 1.5KB, while
        // 1023 is still shown in bytes.
        test::writeFile(path, std::string(c.size, 'x'));
        // The first entry is the access time and the second the modification time. They are set
        // after the write, which would otherwise reset the modification time to now.
        const std::array<timespec, 2> times { timespec { modified, 0 }, timespec { modified, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
        EXPECT_EQ(ActionExecutor::applyRenamePattern(c.pattern, path, now), c.expected) << c.pattern;
    }
}

// A name is judged by Linux's rules, and the dot that joins an empty
// extension goes with it: the field's own placeholder works on README.
TEST(RenamePattern, FilesWithoutExtensionAndLinuxNames)
{
    const auto now = *parseISO8601("2026-12-17T12:00:00Z");
    const std::string placeholder = "{name}-{current_date}.{extension}";
    // In "{name}.{extension}-{extension}." the first dot goes with the empty extension, the second
    // token leaves nothing behind, and the typed dot at the end stays, which gives "README-.".
    // Trailing dots and spaces are kept too, so "{name}." on a.txt becomes "a." plus ".txt". Three
    // dots are an ordinary name, unlike one or two.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases {
        { "README", placeholder, "README-2026-12-17" },
        { "Makefile", placeholder, "Makefile-2026-12-17" },
        { "LICENSE", "{name}.{extension}", "LICENSE" },
        { "notes.txt", placeholder, "notes-2026-12-17.txt" },
        { "README", "{name}.{extension}-{extension}.", "README-." },
        { "README", "{name}.", "README." },
        { "README", "{name} ", "README " },
        { "a.txt", "{name}.", "a..txt" },
        { "a.txt", "{name} ", "a .txt" },
        { "README", ".hidden", ".hidden" },
        { "README", "...", "..." },
    };
    for (const auto& [file, pattern, expected] : cases) {
        test::TempDir dir;
        test::writeFile(dir / file, "x");
        EXPECT_EQ(ActionExecutor::applyRenamePattern(pattern, dir / file, now), expected) << file << " " << pattern;
    }
}

// No time is passed in, so the fallback is the real current time. Birth time and fallback then
// give the same day, and the test holds on file systems that keep no birth time.
TEST(RenamePattern, CreationDateIsTheBirthTimeOrNow)
{
    test::TempDir dir;
    test::writeFile(dir / "a.txt", "x");
    // Just created: its birth time, when the file system keeps one, is today.
    EXPECT_EQ(
        ActionExecutor::applyRenamePattern("{date_created}", dir / "a.txt"), localDay(std::time(nullptr)) + ".txt");
}

TEST(RenamePattern, FarDatesAreWrittenIntoNames)
{
    using namespace std::chrono;
    // A memory file system holds every year; ext4 keeps 1901 to 2446 only.
    int written = 0;
    // Noon UTC: the same day in every time zone a test runs in.
    for (const year_month_day day : { 1650y / June / 15, 1900y / June / 15, 2300y / June / 15, 9999y / June / 15 }) {
        const auto dir = test::memoryTempDir();
        const auto path = *dir / "far.txt";
        test::writeFile(path, "x");
        // Midnight UTC plus 12 hours, in seconds since 1970. The value is negative for 1650 and
        // 1900, so those years also cover dates before the epoch.
        const auto stamp = (sys_seconds { sys_days { day } } + 12h).time_since_epoch().count();
        const std::array<timespec, 2> times { timespec { stamp, 0 }, timespec { stamp, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
        struct stat info { };
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // A file system that cannot hold the year stores another time without reporting an error.
        // Reading the stamp back reveals that, and the year is skipped rather than failed.
        if (info.st_mtim.tv_sec != stamp)
            continue;
        ++written;
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04d-%02u-%02u far.txt", static_cast<int>(day.year()),
            static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
        EXPECT_EQ(ActionExecutor::applyRenamePattern("{date_modified} {name}", path), expected);
    }
    // Keeps the test from passing with nothing checked. With the ext4 range given above, 2300
    // alone would survive, so at least one year outside that range has to be kept.
    EXPECT_GE(written, 2);
}

TEST(RenamePattern, RejectedResults)
{
    test::TempDir dir;
    test::writeFile(dir / "a.txt", "x");
    test::writeFile(dir / "noext", "x");
    const std::string empty = "rename pattern produced empty filename";
    const std::string slash = "rename pattern produced an invalid filename (contains '/')";
    const std::string dots = "rename pattern produced an invalid filename ('.' and '..' are not allowed)";
    const std::string tooLong = "rename pattern produced a filename longer than 255 characters";
    const std::string nul = "rename pattern produced an invalid filename (contains a null character)";
    // The strings with a null character are built with an explicit length, since a plain literal
    // would end at it: 3 for a, null, b and 7 for the six characters of {name} plus the null. With
    // ".txt" added, 252 letters make 256 bytes, one over the limit, although the pattern by itself
    // fits.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases {
        { "a.txt", "", empty },
        { "noext", "{extension}", empty },
        { "a.txt", "a/b", slash },
        { "a.txt", "..", dots },
        { "a.txt", ".", dots },
        { "a.txt", std::string("a\0b", 3), nul },
        { "noext", std::string("{name}\0", 7), nul },
        { "a.txt", repeated("x", 256), tooLong },
        // The extension added takes a name that fitted past the limit.
        { "a.txt", repeated("x", 252), tooLong },
        // Bytes are counted: 128 accented letters are 256 bytes.
        { "a.txt", repeated("\xC3\xA9", 128), tooLong },
    };
    for (const auto& [file, pattern, message] : cases)
        EXPECT_EQ(test::actionFailure([&] { ActionExecutor::applyRenamePattern(pattern, dir / file); }), message)
            << pattern;
    // 255 is the last length allowed. The empty name passes here as well, so the empty-name
    // failure above does not come from this check.
    EXPECT_NO_THROW(ActionExecutor::validateMacOSFilename(repeated("x", 255)));
    EXPECT_NO_THROW(ActionExecutor::validateMacOSFilename(""));
    // Attributes are read only when a token needs them.
    EXPECT_EQ(ActionExecutor::applyRenamePattern("{name}-1", dir / "gone.txt"), "gone-1.txt");
    // The size has to be read from the file, so a missing one surfaces as a file system error and
    // not as one of the pattern failures above.
    EXPECT_THROW(ActionExecutor::applyRenamePattern("{size}", dir / "gone.txt"), FileSystemError);
}

// Some literals are split in two because a hex escape takes in each hex digit that follows:
// written together, the "e" after \xA9 would become part of the escape.
TEST(CleanFileName, Examples)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "My R\xC3\xA9sum\xC3\xA9_Final Copy.PDF", "my-resume-final-copy.PDF" },
        { "Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9"
          "e.txt",
            "creme-brulee.txt" },
        { "fileNameHTML5Parser.txt", "file-name-html5-parser.txt" },
        { "___.txt", "___.txt" },
        { "!!!.txt", "!!!.txt" },
        { "--a--b--", "a-b" },
        { "Stra\xC3\x9F"
          "e.txt",
            "strasse.txt" },
        { "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80.txt", "privet-mir.txt" },
        { "already-clean.tar.GZ", "already-cleantar.GZ" },
        { "\xFF\xFE.bin", "\xFF\xFE.bin" },
    };
    for (const auto& [name, cleaned] : cases)
        EXPECT_EQ(ActionExecutor::cleanFileName(name), cleaned) << name;
}

TEST(RenameFile, RenamesInPlaceAndRecordsTheMove)
{
    struct Case {
        JSONValue::Object params;
        std::string newName;
    };
    // Cleaning is turned on by the boolean true and not by the string "true". It works on the
    // expanded name, so the word Final added by the pattern is cleaned as well.
    const std::vector<Case> cases {
        { { { "pattern", "{name} Final" } }, "My File Final.txt" },
        { { { "pattern", "{name} Final" }, { "clean_file_name", true } }, "my-file-final.txt" },
        { { { "pattern", "{name} Final" }, { "clean_file_name", "true" } }, "My File Final.txt" },
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto path = dir / "My File.txt";
        test::writeFile(path, "content");
        const auto applied = ActionExecutor::renameFile(test::makeAction(ActionKind::rename, c.params), path);
        const auto newPath = dir / c.newName;
        // The undo record holds the old path first and the new one second.
        EXPECT_EQ(applied, (Applied { newPath, Undo::Move { path, newPath }, std::nullopt }));
        EXPECT_EQ(test::readFile(newPath), "content");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(RenameFile, NeverReplacesAnExistingItem)
{
    test::TempDir dir;
    test::writeFile(dir / "a.txt", "mine");
    test::writeFile(dir / "b.txt", "theirs");
    try {
        // The pattern "b" gets the extension of a.txt and so becomes b.txt, which is taken.
        ActionExecutor::renameFile(test::makeAction(ActionKind::rename, { { "pattern", "b" } }), dir / "a.txt");
        // Reached when nothing was thrown. The try block is used instead of EXPECT_THROW because
        // the message is checked too.
        ADD_FAILURE() << "renamed over another file";
    } catch (const FileSystemError& error) {
        // The history shows the file system's own description.
        EXPECT_EQ(std::string(error.what()),
            "Couldn't move \u201C" + dir / "a.txt" + "\u201D to \u201C" + dir / "b.txt" + "\u201D: File exists");
    }
    EXPECT_EQ(test::readFile(dir / "a.txt"), "mine");
    EXPECT_EQ(test::readFile(dir / "b.txt"), "theirs");
    // A folder blocks the name just as a file does: "folder" expands to folder.txt, and a.txt must
    // not be moved into it.
    std::filesystem::create_directory(dir / "folder.txt");
    EXPECT_THROW(
        ActionExecutor::renameFile(test::makeAction(ActionKind::rename, { { "pattern", "folder" } }), dir / "a.txt"),
        FileSystemError);
    EXPECT_EQ(test::readFile(dir / "a.txt"), "mine");
    // A missing pattern is reported as an action failure, before a move is tried, unlike the two
    // collisions above.
    EXPECT_EQ(test::actionFailure(
                  [&] { ActionExecutor::renameFile(test::makeAction(ActionKind::rename, {}), dir / "a.txt"); }),
        "Rename requires 'pattern' param");
}
