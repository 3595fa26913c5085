/*
 * Checks how an item's state is turned into text that can be compared later, and how an item that
 * is still being written or copied is told from a finished one. Fingerprints join size and
 * modification time, records add the identity of the item, and snapshots of a folder add a summary
 * of everything below it. The tests build small trees, set exact times where the expected text
 * depends on them, and compare the answers of the separate entry points for the same path, which
 * have to agree. Busy items are recognised by birth time, by a placeholder's neighbour or by a
 * tracker passed in.
 */
#include "engine/FileReadiness.h"

#include "engine/RuleFixtures.h"
#include "model/Time.h"
#include "engine/TreeFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace mirabo {
namespace {

using test::makeDir;
using test::TempDir;
using test::writeFile;

// Changes only the modification time and leaves the access time alone. A link gets the time
// itself, not its target. The assertion returns from this helper only, so a caller carries on
// after a failure, which is still recorded.
void setModified(const std::string& path, int64_t seconds, int64_t nanoseconds)
{
    const timespec times[2] { { 0, UTIME_OMIT }, { static_cast<time_t>(seconds), nanoseconds } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

using test::TrackerFor;

TEST(FileFingerprint, SizeAndModificationTimeToTheNanosecond)
{
    TempDir tmp;
    writeFile(tmp / "kilo.bin", std::string(1024, 'k'));
    setModified(tmp / "kilo.bin", 1700000000, 500000000);
    writeFile(tmp / "old.txt", "hello");
    // A time before 1970 is a negative number of seconds, so its text has two dashes in a row: the
    // separator and the sign.
    setModified(tmp / "old.txt", -753549904, 0);
    writeFile(tmp / "empty", "");
    setModified(tmp / "empty", 1, 1);
    ASSERT_EQ(::symlink("kilo.bin", (tmp / "link").c_str()), 0);
    struct Case {
        std::string name;
        // Empty where there is no item to take a fingerprint of.
        std::optional<std::string> text;
    };
    const Case cases[] {
        { "kilo.bin", "1024-1700000000-500000000" },
        { "old.txt", "5--753549904-0" },
        { "empty", "0-1-1" },
        { "link", "1024-1700000000-500000000" },
        { "missing", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileFingerprint::current(tmp / c.name), c.text) << c.name;
        // The same text from a look the caller made.
        struct statx info { };
        // Without flags statx follows links, as the fingerprint does, so the link case expects the
        // size and time of kilo.bin. Cases without a text are left out, as there is nothing to
        // look at.
        if (c.text && ::statx(AT_FDCWD, (tmp / c.name).c_str(), 0, STATX_SIZE | STATX_MTIME, &info) == 0) {
            EXPECT_EQ(FileFingerprint::of(info), *c.text) << c.name;
        }
    }

    // The size and the second stay the same; one nanosecond more has to be enough to change the
    // text.
    setModified(tmp / "kilo.bin", 1700000000, 500000001);
    EXPECT_EQ(FileFingerprint::current(tmp / "kilo.bin"), "1024-1700000000-500000001");
}

// The watcher records what it looks at itself, and a run what it already
// looked at: both must write the same record for the same item.
TEST(FileFingerprint, RecordsIdentityAndFingerprintOfWhatALinkLeadsTo)
{
    TempDir tmp;
    writeFile(tmp / "a.pdf", "abc");
    setModified(tmp / "a.pdf", 1700000000, 7);
    writeFile(tmp / "locked.pdf", "xyz");
    // Looking at a file's metadata needs access to its folder, not permission to read the file, so
    // a file of mode 0 still gets a record.
    ASSERT_EQ(::chmod((tmp / "locked.pdf").c_str(), 0), 0);
    makeDir(tmp / "folder");
    ASSERT_EQ(::symlink("a.pdf", (tmp / "link").c_str()), 0);
    ASSERT_EQ(::symlink("gone.pdf", (tmp / "dangling").c_str()), 0);
    struct Case {
        std::string name;
        bool examinable;
    };
    // The last three fail for different reasons: no such name, a link whose target is gone, and a
    // path that goes through a regular file as if it were a folder.
    const Case cases[] {
        { "a.pdf", true },
        { "locked.pdf", true },
        { "folder", true },
        { "link", true },
        { "missing", false },
        { "dangling", false },
        { "a.pdf/inside", false },
    };
    // Together with a second reading after each record, this brackets the time that the record may
    // carry.
    const auto before = currentISO8601();
    for (const auto& c : cases) {
        const auto path = tmp / c.name;
        // The flag decides whether the record carries a fingerprint; the identity is filled in
        // either way.
        for (const bool evaluated : { true, false }) {
            const auto record = FileFingerprint::currentRecord(path, evaluated);
            // Ends the test on a mismatch, so that the code below does not read a record that is
            // not there.
            ASSERT_EQ(record.has_value(), c.examinable) << c.name;
            if (!record)
                continue;
            struct stat info { };
            // stat follows links, so the expected identity for the link is that of a.pdf, while
            // the path in the record stays the link's own.
            ASSERT_EQ(::stat(path.c_str(), &info), 0) << c.name;
            EXPECT_EQ(record->path, path);
            EXPECT_EQ(record->volumeId, static_cast<int64_t>(info.st_dev)) << c.name;
            EXPECT_EQ(record->fileId, static_cast<int64_t>(info.st_ino)) << c.name;
            EXPECT_EQ(record->fingerprint, evaluated ? FileFingerprint::current(path) : std::nullopt) << c.name;
            EXPECT_GE(record->updatedAt, before) << c.name;
            EXPECT_LE(record->updatedAt, currentISO8601()) << c.name;

            struct statx look { };
            ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &look), 0) << c.name;
            auto fromLook = FileFingerprint::recordOf(path, look, evaluated);
            // The two records are made at different moments, so the time is made equal and all the
            // other fields can be compared at once.
            fromLook.updatedAt = record->updatedAt;
            EXPECT_EQ(fromLook, *record) << c.name;
        }
    }
    EXPECT_EQ(FileFingerprint::currentRecord(tmp / "a.pdf", true)->fingerprint, "3-1700000000-7");
}

// The window is inclusive at both ends. A day is 86400 seconds, so -753636304 and -753463504 still
// count as busy, and one second further out on either side does not.
TEST(FileReadiness, BusyBirthTimeIsWithinADayOfTheCopyMark)
{
    constexpr int64_t mark = -753549904; // 1946-02-14 08:34:56 UTC
    constexpr int64_t day = 86400;
    struct Case {
        int64_t seconds;
        bool busy;
    };
    const Case cases[] {
        { mark, true },
        { mark - day, true },
        { mark + day, true },
        { mark - day - 1, false },
        { mark + day + 1, false },
        { mark + 2 * day, false },
        { 0, false },
        { 1700000000, false },
    };
    // The mark is written out again in this test, so that a changed constant in the engine fails
    // here and does not move the expected window along with it.
    EXPECT_EQ(FileReadiness::busyCreationSeconds, mark);
    for (const auto& c : cases)
        EXPECT_EQ(FileReadiness::isBusyBirthTime(c.seconds), c.busy) << c.seconds;
}

TEST(FileReadiness, DownloadPlaceholders)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each gets the
        // folder to fill as its argument.
        void (*build)(const TempDir&);
        bool busy;
    };
    // An item is a placeholder only if it is a regular file, is empty, and has a neighbour of the
    // same name with .part added, which may be a file or a folder. Each case that is not busy
    // breaks one of these.
    const Case cases[] {
        { "empty file beside .part",
            [](const TempDir& t) {
                writeFile(t / "report.pdf", "");
                writeFile(t / "report.pdf.part", "data");
            },
            true },
        { "empty file beside .part folder",
            [](const TempDir& t) {
                writeFile(t / "report.pdf", "");
                makeDir(t / "report.pdf.part");
            },
            true },
        { "file with data beside .part",
            [](const TempDir& t) {
                writeFile(t / "report.pdf", "%PDF");
                writeFile(t / "report.pdf.part", "data");
            },
            false },
        { "folder beside .part",
            [](const TempDir& t) {
                makeDir(t / "report.pdf");
                writeFile(t / "report.pdf.part", "data");
            },
            false },
        { "empty file alone", [](const TempDir& t) { writeFile(t / "report.pdf", ""); }, false },
        { "missing", [](const TempDir& t) { writeFile(t / "report.pdf.part", ""); }, false },
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that a .part left by one cannot make the next one busy.
        TempDir tmp;
        c.build(tmp);
        const auto path = tmp / "report.pdf";
        EXPECT_EQ(FileReadiness::isMarkedBusy(path), c.busy) << c.name;
        EXPECT_EQ(FileReadiness::isStillArriving(path), c.busy) << c.name;
        // The missing case has no snapshot, so there is no busy flag to compare.
        if (const auto shot = FileReadiness::snapshot(path, true)) {
            EXPECT_EQ(shot->isBusy, c.busy) << c.name;
        }
    }
}

TEST(FileReadiness, FreshFilesAreNotBusyBorn)
{
    // This machine cannot give a file an old birth time; a new file and a new
    // tree must at least never count as being copied.
    TempDir tmp;
    makeDir(tmp / "a");
    makeDir(tmp / "a/b");
    writeFile(tmp / "a/b/c.txt", "x");
    EXPECT_FALSE(FileReadiness::isMarkedBusy(tmp / "a"));
    // Asks about the top of the tree, so that the fresh folders and the file below it are covered
    // as well.
    EXPECT_FALSE(FileReadiness::isStillArriving(tmp.path()));
    EXPECT_FALSE(FileReadiness::snapshot(tmp.path(), true)->isBusy);
}

TEST(FileReadiness, TheWriteActivityTrackerIsAsked)
{
    TempDir tmp;
    writeFile(tmp / "download.iso", "partial");
    writeFile(tmp / "done.txt", "x");
    makeDir(tmp / "folder");
    // Names one file and one folder as being written; done.txt is left out to show that the
    // tracker is asked about the path itself.
    const TrackerFor tracker({ tmp / "download.iso", tmp / "folder" });
    struct Case {
        std::string path;
        bool busy;
    };
    const Case cases[] { { tmp / "download.iso", true }, { tmp / "done.txt", false }, { tmp / "folder", true } };
    for (const auto& c : cases) {
        EXPECT_EQ(FileReadiness::isMarkedBusy(c.path, tracker), c.busy) << c.path;
        EXPECT_EQ(FileReadiness::isStillArriving(c.path, tracker), c.busy) << c.path;
        // The tracker's answer has to reach the snapshot whether or not it looks below the item.
        EXPECT_EQ(FileReadiness::snapshot(c.path, false, tracker)->isBusy, c.busy) << c.path;
        EXPECT_EQ(FileReadiness::snapshot(c.path, true, tracker)->isBusy, c.busy) << c.path;
        // Without a watcher nothing is known to be writing.
        EXPECT_FALSE(FileReadiness::isMarkedBusy(c.path)) << c.path;
    }
}

TEST(FileReadiness, SnapshotSummarisesEveryDescendant)
{
    TempDir tmp;
    makeDir(tmp / "empty");
    makeDir(tmp / "flat");
    writeFile(tmp / "flat/one", std::string(10, 'x'));
    writeFile(tmp / "flat/two", std::string(20, 'x'));
    // Both files fall in the same second, so the nanoseconds decide which is newest: 750000000
    // wins over 250000000, although that file is neither the last written nor the largest.
    setModified(tmp / "flat/one", 2000, 750000000);
    setModified(tmp / "flat/two", 2000, 250000000);
    ASSERT_EQ(::symlink("two", (tmp / "flat/link").c_str()), 0);
    // Sets the time of the link itself; following it would overwrite the time just given to two.
    setModified(tmp / "flat/link", 1000, 0);
    writeFile(tmp / "file.txt", "abc");
    ASSERT_EQ(::symlink("flat", (tmp / "folder-link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (tmp / "dangling").c_str()), 0);

    struct Case {
        std::string path;
        // What a deep snapshot adds after the item's own fingerprint. An empty string means that
        // nothing is added, no value means that there is no snapshot at all.
        std::optional<std::string> summary;
    };
    // The summary is the number of entries, their total bytes, and the newest modification time in
    // seconds and nanoseconds. For flat that is 3 entries, 10 + 20 + 3 = 33 bytes, and 2000 with
    // 750000000.
    const Case cases[] {
        { tmp / "empty", "|0-0-0-0" },
        // A link is its target's fingerprint and is never descended.
        { tmp / "folder-link", "" },
        { tmp / "flat/link", "" },
        { tmp / "dangling", std::nullopt },
        // The link counts as itself (three bytes of target), not as its target.
        { tmp / "flat", "|3-" + std::to_string(30 + 3) + "-2000-750000000" },
        { tmp / "file.txt", "" },
        { tmp / "missing", std::nullopt },
    };
    for (const auto& c : cases) {
        const auto shot = FileReadiness::snapshot(c.path, true);
        ASSERT_EQ(shot.has_value(), c.summary.has_value()) << c.path;
        if (!shot)
            continue;
        EXPECT_EQ(shot->fingerprint, *FileFingerprint::current(c.path) + *c.summary) << c.path;
        // A snapshot that does not look below is the item's own fingerprint alone, for folders
        // too.
        EXPECT_EQ(*FileReadiness::snapshot(c.path, false),
            (FileReadiness::Snapshot { *FileFingerprint::current(c.path), false }))
            << c.path;
    }
}

TEST(FileReadiness, SnapshotChangesWhenAFileArrivesThreeLevelsDown)
{
    TempDir tmp;
    const auto folder = tmp / "Incoming";
    makeDir(folder);
    makeDir(folder + "/a");
    makeDir(folder + "/a/b");
    writeFile(folder + "/a/b/old.txt", "old");
    // Both kinds are taken before the new file arrives, to show that only the deep one notices it.
    const auto ownBefore = FileReadiness::snapshot(folder, false);
    const auto before = FileReadiness::snapshot(folder, true);
    ASSERT_TRUE(before);

    writeFile(folder + "/a/b/new.txt", "new data");

    // A new entry changes the modification time of the folder that holds it, a/b, and not of the
    // folders above, so the fingerprint of Incoming itself stays the same.
    EXPECT_EQ(FileReadiness::snapshot(folder, false), ownBefore);
    const auto after = FileReadiness::snapshot(folder, true);
    ASSERT_TRUE(after);
    EXPECT_NE(after->fingerprint, before->fingerprint);
    // The count goes from 3 (a, a/b and old.txt) to 4. The dash is part of the check, so that 40
    // would not pass for 4.
    EXPECT_EQ(after->fingerprint.substr(after->fingerprint.find('|')).substr(0, 3), "|4-");
    EXPECT_FALSE(after->isBusy);
}

} // namespace
} // namespace mirabo
