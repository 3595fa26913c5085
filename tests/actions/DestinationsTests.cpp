/*
 * Checks how a destination folder and file name are worked out before anything is moved. The tests
 * mostly run tables of cases through one loop, so a new rule is usually one more row. Results
 * depend on process-wide state, namely HOME, TZ, XDG_DATA_HOME and the default locale, which
 * scoped objects set for the length of a block. Tests that need real items build them in a
 * temporary folder of their own.
 */
#include "actions/Destinations.h"

#include "actions/ActionParams.h"
#include "actions/ActionTestSupport.h"
#include "model/ActionError.h"
#include "platform/FileTestSupport.h"
#include "platform/ScopedEnvironment.h"
#include "support/ScopedDefaultLocale.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace mirabo;
using namespace mirabo::ActionExecutor;
using mirabo::test::ScopedDefaultLocale;
using mirabo::test::writeFile;

TEST(Destinations, UniqueDestTakesTheFirstFreeNumber)
{
    struct Case {
        // The last character of a name picks what is created: "/" a folder, "@" a dangling link,
        // anything else a small file. Names must not be empty, since back() is called on them.
        std::vector<std::string> present;
        const char* wanted;
        const char* expected;
    };
    // The search takes the first gap and doesn't count on from the highest number: with (1) and
    // (3) taken, the answer is (2). The number goes before the last extension only, so
    // "archive.tar.gz" becomes "archive.tar (1).gz". The leading dot of ".env" doesn't start an
    // extension, so there the number goes at the end.
    const Case cases[] = {
        { { "a.txt", "a (1).txt", "a (3).txt" }, "a.txt", "a (2).txt" },
        { {}, "report.pdf", "report.pdf" },
        { { "archive.tar.gz" }, "archive.tar.gz", "archive.tar (1).gz" },
        { { "Photos/" }, "Photos", "Photos (1)" },
        { { ".env" }, ".env", ".env (1)" },
        // A dangling link is an item: moving onto its name would fail.
        { { "b.txt@" }, "b.txt", "b (1).txt" },
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that names made for one row can't be taken in the next.
        test::TempDir dir;
        for (const auto& name : c.present) {
            if (name.back() == '/')
                ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0);
            else if (name.back() == '@')
                ASSERT_EQ(symlink("/nonexistent", (dir / name.substr(0, name.size() - 1)).c_str()), 0);
            else
                writeFile(dir / name, "x");
        }
        EXPECT_EQ(uniqueDest(dir.path(), c.wanted), dir / c.expected) << c.wanted;
    }
}

TEST(Destinations, TemplatesExpandFromTheFileDateInTheLocalZone)
{
    test::ScopedEnvironment home("HOME", "/home/ann");
    // Chosen so that zones disagree on the day: in New York it is still 21:00 on 4 March, in Tokyo
    // already 11:00 on 5 March.
    const std::time_t lateUTC = 1709604000; // 2024-03-05 02:00 UTC
    struct Case {
        const char* zone;
        const char* destination;
        const char* expected;
        const char* locale = "en_US";
    };
    // Tokens are matched exactly: {Year}, the unknown {size} and the unclosed {year stay in the
    // path as written. A token may occur twice. The Thai year is 2024 + 543 = 2567.
    const Case cases[] = {
        { "UTC", "~/Archive/{year}/{month}", "/home/ann/Archive/2024/03" },
        { "America/New_York", "~/Archive/{year}/{month}/{day}", "/home/ann/Archive/2024/03/04" },
        { "Asia/Tokyo", "/d/{day}-{day}", "/d/05-05" },
        { "UTC", "/d/{Year}/{size}/{year", "/d/{Year}/{size}/{year" },
        // The user's calendar counts the years: a Thai locale's is Buddhist.
        { "UTC", "/d/{year}/{month}/{day}", "/d/2567/03/05", "th_TH" },
    };
    for (const auto& c : cases) {
        test::ScopedEnvironment zone("TZ", c.zone);
        const ScopedDefaultLocale locale(c.locale);
        EXPECT_EQ(expandedDestinationForDate(c.destination, lateUTC), c.expected) << c.zone << " " << c.locale;
    }

    // Without a token the file is never looked at, so it need not exist.
    EXPECT_EQ(expandedDestination("~/Sorted", "/no/such/file"), "/home/ann/Sorted");
    // A file just written is dated today, whichever date it takes.
    test::TempDir dir;
    writeFile(dir / "new.txt", "x");
    // With the local zone set to UTC, the expansion and gmtime_r below count the year in the same
    // zone.
    test::ScopedEnvironment zone("TZ", "UTC");
    const std::time_t now = std::time(nullptr);
    std::tm today {};
    gmtime_r(&now, &today);
    EXPECT_EQ(expandedDestination("/d/{year}", dir / "new.txt"), "/d/" + std::to_string(today.tm_year + 1900));
}

TEST(Destinations, ParametersAndSizes)
{
    // Only the exact strings are accepted. "Skip" with a capital, a number, a missing key and
    // params that aren't an object all give rename, the value passed as second argument.
    const std::pair<JSONValue, MoveConflictResolution> policies[] = {
        { JSONValue::Object { { "on_conflict", "replace" } }, MoveConflictResolution::replace },
        { JSONValue::Object { { "on_conflict", "skip" } }, MoveConflictResolution::skip },
        { JSONValue::Object { { "on_conflict", "Skip" } }, MoveConflictResolution::rename },
        { JSONValue::Object { { "on_conflict", 3 } }, MoveConflictResolution::rename },
        { JSONValue::Object {}, MoveConflictResolution::rename },
        { JSONValue(JSONValue::Array {}), MoveConflictResolution::rename },
    };
    for (const auto& [params, expected] : policies)
        EXPECT_EQ(conflictResolution(
                      test::makeActionWithParams(ActionKind::moveToFolder, params), MoveConflictResolution::rename),
            expected)
            << params.jsonString();

    // An empty string counts as present and is returned; only a missing or non-string value is an
    // error.
    EXPECT_EQ(stringParam(
                  test::makeAction(ActionKind::moveToFolder, { { "destination", "" } }), "destination", "MoveToFolder"),
        "");
    for (const JSONValue& params :
        { JSONValue(JSONValue::Object {}), JSONValue(JSONValue::Object { { "destination", 1 } }), JSONValue() }) {
        EXPECT_EQ(test::actionFailure([&] {
            stringParam(test::makeActionWithParams(ActionKind::moveToFolder, params), "destination", "MoveToFolder");
        }),
            "MoveToFolder requires 'destination' param")
            << params.jsonString();
    }

    // Units step by 1024, and plain bytes carry no decimal: 1536 / 1024 gives 1.5KB. At 1048575,
    // one byte short of a megabyte, the unit stays KB although the number rounds up to 1024.0.
    const std::pair<uint64_t, const char*> sizes[] = {
        { 0, "0B" },
        { 1023, "1023B" },
        { 1024, "1.0KB" },
        { 1536, "1.5KB" },
        { 1048575, "1024.0KB" },
        { 1048576, "1.0MB" },
        { 1073741824, "1.0GB" },
        { 5368709120, "5.0GB" },
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(formatFileSize(bytes), text) << bytes;
}

TEST(Destinations, TrashDirFollowsTheDataHome)
{
    test::ScopedEnvironment data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(trashDir(), "/data/Trash/files");
    // Overrides the value set above. With HOME gone as well, there is nothing to build the path
    // from, so an error is thrown instead of a relative path being returned.
    test::ScopedEnvironment noData("XDG_DATA_HOME", std::nullopt);
    test::ScopedEnvironment noHome("HOME", std::nullopt);
    EXPECT_THROW(trashDir(), ActionError);
}

TEST(Destinations, Warnings)
{
    test::TempDir root;
    ASSERT_EQ(mkdir((root / "media").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "locked").c_str(), 0555), 0);
    // Folders directly under media are taken as volumes, so media/Backup, which doesn't exist, is
    // a disconnected one.
    const test::TestFileSystem fs(root / "media");
    const std::string unreachable = "The destination folder can't be reached or written to right now. Check that "
                                    "the disk or network share is connected and that Mirabo is allowed to access it.";
    // A missing folder is no reason to warn as long as it could be made: New/Deeper lies under the
    // writable root. locked/Inbox can't be made, because its parent has mode 0555.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { "", std::nullopt },
        { root / "New/Deeper", std::nullopt },
        { root / "locked/Inbox", unreachable },
        { root / "media/Backup/Inbox",
            "\u201C"
            "Backup\u201D isn't connected. Connect the disk or network share, or choose the destination "
            "folder again." },
    };
    // Root may write into a read-only folder; the user this is for may not.
    test::runAsOrdinaryUser([&] {
        for (const auto& [destination, expected] : cases)
            EXPECT_EQ(destinationWarning(destination, fs), expected) << destination;
    });
}
