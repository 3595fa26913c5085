// A move across file systems killed between putting its copy in place and
// removing its source is settled at the next start: finished when that is
// safe, otherwise both items stay and the user is told.

#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "storage/Database.h"
#include "storage/MoveIntents.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace mirabo {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Uses lstat, so a symbolic link is fingerprinted as itself and not as what it points to. A failed
// lookup is reported without stopping the test, since a function that returns a value cannot use
// ASSERT; the fingerprint then comes from a zeroed struct.
ItemFingerprint lookAt(const std::string& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return fileops::fingerprint(info);
}

// Two folders on different file systems, when this machine has them.
class MoveIntentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips the test when either stat fails or both folders share a device number. On one file
        // system a plain rename would do, and there would be no gap between copy and removal to be
        // killed in.
        elsewhere = test::memoryTempDir();
        struct stat a { };
        struct stat b { };
        if (::stat(here.path().c_str(), &a) != 0 || ::stat(elsewhere->path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
            GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder";
    }

    // The order of these members matters: they are initialised from top to bottom, and the store
    // path is built from the folder, the journal path from the store path.
    TempDir here;
    std::unique_ptr<TempDir> elsewhere;
    std::string store = here / "mirabo.db";
    std::string journal = Database::moveIntentsPath(store);

    // A journal file as a killed process leaves it.
    void leave(const std::string& bytes) { writeFile(journal, MoveIntentJournal::header() + bytes); }
};

// Sets the access and the modified time to the same value, down to the nanosecond, and acts on a
// link itself. The ASSERT ends only this helper; the calling test goes on.
void setModified(const std::string& path, const ItemFingerprint& as)
{
    const timespec times[2]
        = { { as.modifiedSeconds, as.modifiedNanoseconds }, { as.modifiedSeconds, as.modifiedNanoseconds } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// As a killed move leaves them: the source at `from`, its copy at `to`.
MoveIntent copiedInPlace(const std::string& from, const std::string& to)
{
    // The source is looked at before copying, the copy only afterwards, as its file number does
    // not exist until then. Nothing is removed here, so both items are present on return.
    MoveIntent intent { from, to, lookAt(from), {} };
    fileops::copyTree(from, to);
    intent.copy = lookAt(to);
    return intent;
}

TEST_F(MoveIntentTest, AnUnfinishedMoveIsFinishedOnlyWhenBothItemsAreAsLeft)
{
    struct Case {
        const char* what;
        // Makes the items and returns the intent on record.
        std::function<MoveIntent(const std::string& from, const std::string& to)> leaveMove;
        // What the next start must leave: whether the source still exists, whether the target
        // exists, and whether exactly one notice or none is given.
        bool sourceStays;
        bool targetThere;
        bool told;
    };
    const Case cases[] = {
        { "killed after the copy took its name", [](auto& from, auto& to) { return copiedInPlace(from, to); }, false,
            true, false },
        { "killed before the copy took its name",
            [](auto& from, auto& to) {
                // The copy is made under another name only to get a real fingerprint for the
                // record, then deleted. The record thus names a target that is not there, and the
                // source is the sole item left.
                MoveIntent intent = copiedInPlace(from, to + ".hidden");
                intent.to = to;
                std::filesystem::remove(to + ".hidden");
                return intent;
            },
            true, false, false },
        { "killed after the source went",
            [](auto& from, auto& to) {
                auto intent = copiedInPlace(from, to);
                std::filesystem::remove(from);
                return intent;
            },
            false, true, false },
        { "the original was written since",
            [](auto& from, auto& to) {
                auto intent = copiedInPlace(from, to);
                // The source grows from 10 bytes to 19 and no longer fits its recorded
                // fingerprint. Removing it would lose the added text, which the copy does not
                // have.
                std::ofstream(from, std::ios::app) << " and more";
                return intent;
            },
            true, true, true },
        // It cannot be told from the copy changed since, once a remount has
        // given the copy another number: both are kept, and the user told.
        { "something else took the target's name",
            [](auto& from, auto& to) {
                auto intent = copiedInPlace(from, to);
                // Made first, so that it cannot be given the copy's number.
                writeFile(to + ".other", "another document");
                std::filesystem::remove(to);
                std::filesystem::rename(to + ".other", to);
                return intent;
            },
            true, true, true },
        { "the copy is not whole",
            [](auto& from, auto& to) {
                auto intent = copiedInPlace(from, to);
                // Leaves 3 of the 10 bytes, so the source is the only full document.
                std::filesystem::resize_file(to, 3);
                return intent;
            },
            true, true, true },
        { "the copy has the original's size and time but not its bytes",
            [](auto& from, auto& to) {
                auto intent = copiedInPlace(from, to);
                // Both texts are 10 bytes long and differ in the last three. Writing changes the
                // modified time, so it is set back afterwards; size and time then agree with the
                // record, and only reading the contents shows the difference.
                writeFile(to, "the repXYZ");
                setModified(to, intent.copy);
                return intent;
            },
            true, true, true },
        { "a folder",
            [](auto& from, auto& to) {
                // The file written by the loop is replaced with a folder of the same name. Its
                // copy is complete and untouched, yet a folder is not removed at the start: both
                // stay and the user is told.
                std::filesystem::remove(from);
                std::filesystem::create_directory(from);
                writeFile(from + "/inside.txt", "inside");
                return copiedInPlace(from, to);
            },
            true, true, true },
    };
    // The same after a remount or a reboot, which give both sides other
    // device numbers, and some file systems other file numbers too.
    const auto remounted = [](MoveIntent intent) {
        // Only the record is shifted, not the files, so neither side's device or file number fits
        // any more while the other recorded values still do. The expectations stay the same, so
        // differing numbers alone must not change how a move is settled.
        for (auto* side : { &intent.source, &intent.copy }) {
            side->device += 7;
            side->inode += 1000;
        }
        return intent;
    };
    for (const bool remount : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (remount ? ", remounted since" : ""));
            const std::string from = elsewhere->path() + "/report.pdf";
            const std::string to = here / "Filed/report.pdf";
            std::filesystem::create_directories(here / "Filed");
            writeFile(from, "the report");
            const auto intent = c.leaveMove(from, to);
            // A begin record with no finished record after it is what marks the move as still in
            // progress.
            leave(MoveIntentJournal::beginRecord(1, remount ? remounted(intent) : intent));

            std::vector<std::string> notices;
            {
                // Opening the store is what settles the move. The notices are copied out, so they
                // can be checked after the store is closed.
                Database db(store);
                notices = db.interruptedMoveNotices();
            }
            EXPECT_EQ(std::filesystem::exists(from), c.sourceStays);
            EXPECT_EQ(std::filesystem::exists(to), c.targetThere);
            // Must be an ASSERT, since the checks below index the first notice.
            ASSERT_EQ(notices.size(), c.told ? 1u : 0u);
            if (c.told) {
                EXPECT_NE(notices[0].find("\u201C" + from + "\u201D"), std::string::npos) << notices[0];
                EXPECT_NE(notices[0].find("\u201C" + to + "\u201D"), std::string::npos) << notices[0];
            }
            // Settled once: the record is gone.
            EXPECT_EQ(readFile(journal), MoveIntentJournal::header());
            // Each case uses the same two paths, so leftovers would reach the next one. remove_all
            // accepts a path that is already gone as well as a folder.
            std::filesystem::remove_all(from);
            std::filesystem::remove_all(here / "Filed");
        }
    }
}

// An undo killed while it put a file back from another file system: the
// start finishes the move, and the row that moved the file away learns the
// identity it has back at its place, by which the undo knows it is back.
TEST_F(MoveIntentTest, AFinishedMoveBackGivesTheRowThatMovedTheFileAwayItsIdentity)
{
    const std::string away = elsewhere->path() + "/report.pdf";
    const std::string home = here / "report.pdf";
    writeFile(away, "the report");
    const auto moved = lookAt(away);
    // The three rows share the result path and differ in the original path or the recorded file
    // number, the two things that decide which row the finished move belongs to.
    const auto row = [&](const std::string& id, const std::string& from, int64_t fileId) {
        HistoryEntry entry;
        entry.id = id;
        entry.batchId = "B";
        entry.ruleName = "R";
        entry.actionKind = ActionKind::moveToFolder;
        entry.originalPath = from;
        entry.resultPath = away;
        entry.undo = JSONValue(JSONValue::Object { { "kind", "move" }, { "from", from }, { "to", away } });
        entry.reversible = true;
        entry.createdAt = "2026-12-01T10:00:00Z";
        entry.resultVolumeId = static_cast<int64_t>(moved.device);
        entry.resultFileId = fileId;
        return entry;
    };
    const auto inode = static_cast<int64_t>(moved.inode);
    {
        // This store is closed again before the journal is written, so that the opening further
        // down is the start that finds the unfinished move.
        Database db(store);
        db.history().insert({ row("moved", home, inode), row("from elsewhere", here / "other.pdf", inode),
            row("another file", home, inode + 1) });
    }
    // The move runs against the row's direction: its source is the row's result path and its
    // target the row's original path.
    leave(MoveIntentJournal::beginRecord(1, copiedInPlace(away, home)));
    // Taken before the start, which removes the source but leaves the copy in place, so this is
    // the identity the row must receive.
    const auto back = lookAt(home);

    Database db(store);
    EXPECT_FALSE(std::filesystem::exists(away));
    // A row that cannot be found gives an empty pair, which fails the comparison instead of
    // dereferencing nothing.
    const auto identity = [&](const std::string& id) {
        const auto entry = db.history().get(id);
        return entry ? std::pair(entry->resultVolumeId, entry->resultFileId)
                     : std::pair<std::optional<int64_t>, std::optional<int64_t>>();
    };
    EXPECT_EQ(identity("moved"),
        std::pair(std::optional(static_cast<int64_t>(back.device)), std::optional(static_cast<int64_t>(back.inode))));
    // These two rows must keep their old identity: the first came from another original path, the
    // second recorded a file number one higher than that of the file moved back.
    EXPECT_EQ(
        identity("from elsewhere"), std::pair(std::optional(static_cast<int64_t>(moved.device)), std::optional(inode)));
    EXPECT_EQ(identity("another file"),
        std::pair(std::optional(static_cast<int64_t>(moved.device)), std::optional(inode + 1)));
}

TEST_F(MoveIntentTest, TheRecordIsReadAsFarAsItIsWholeAndNeverEmptiedUnread)
{
    const std::string from = elsewhere->path() + "/a.pdf";
    const std::string to = here / "a.pdf";
    writeFile(from, "document a");
    fileops::copyTree(from, to);

    using Bytes = std::function<std::string(const std::string& begun, const std::string& finished)>;
    struct Case {
        const char* what;
        // Builds the journal's content after the header from a begin record and the finished
        // record of the same number.
        Bytes bytes;
        bool finishesTheMove;
        bool keptAside;
    };
    const Case cases[] = {
        { "a whole record", [](auto& begun, auto&) { return begun; }, true, false },
        { "finished", [](auto& begun, auto& finished) { return begun + finished; }, false, false },
        { "the finish cut short by a kill",
            [](auto& begun, auto& finished) { return begun + finished.substr(0, finished.size() - 3); }, true, false },
        { "a record damaged in the middle",
            [](auto& begun, auto& finished) {
                // One bit is flipped inside the begin record while a whole record follows it. The
                // damage is therefore not a cut-off end, which would simply be ignored as in the
                // case before; the journal is set aside and the move left alone.
                std::string damaged = begun;
                damaged[10] ^= 0x40;
                return damaged + finished;
            },
            false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that finishes the move removes the source, so it is made again from the target.
        // The new file has a new identity, which is why both fingerprints are taken afresh in each
        // round.
        if (!std::filesystem::exists(from))
            fileops::copyTree(to, from);
        const MoveIntent intent { from, to, lookAt(from), lookAt(to) };
        const std::string bytes
            = c.bytes(MoveIntentJournal::beginRecord(7, intent), MoveIntentJournal::finishedRecord(7));
        leave(bytes);
        std::vector<std::string> notices;
        {
            Database db(store);
            notices = db.interruptedMoveNotices();
        }
        EXPECT_EQ(std::filesystem::exists(from), !c.finishesTheMove);
        EXPECT_TRUE(std::filesystem::exists(to));
        std::vector<std::string> kept;
        // A damaged journal is kept in the store's folder under a name with this prefix. The copy
        // must hold the same bytes, header included, and the notice must name its path.
        for (const auto& entry : std::filesystem::directory_iterator(here.path())) {
            if (entry.path().filename().string().starts_with("mirabo.db-moves.damaged-"))
                kept.push_back(entry.path());
        }
        ASSERT_EQ(kept.size(), c.keptAside ? 1u : 0u);
        ASSERT_EQ(notices.size(), c.keptAside ? 1u : 0u);
        if (c.keptAside) {
            EXPECT_EQ(readFile(kept[0]), MoveIntentJournal::header() + bytes);
            EXPECT_NE(notices[0].find(kept[0]), std::string::npos) << notices[0];
            // Otherwise a later case would count this one too.
            std::filesystem::remove(kept[0]);
        }
    }
}

TEST_F(MoveIntentTest, ARecordOfANewerFormatRefusesToStart)
{
    std::string header = MoveIntentJournal::header();
    // Raises the version byte in the header by one above what this build writes. Opening must
    // fail, and the journal must keep its bytes for the version that can read them.
    header[8] = static_cast<char>(MoveIntentJournal::formatVersion + 1);
    writeFile(journal, header);
    try {
        Database db(store);
        FAIL() << "opened";
    } catch (const SQLiteError& error) {
        EXPECT_NE(std::string(error.what()).find("newer version of Mirabo"), std::string::npos) << error.what();
    }
    EXPECT_EQ(readFile(journal), header);
}

// Through the store's own record, as Run Now moves: the intent is on disk
// while the copy takes its name, and gone once the move is done.
TEST_F(MoveIntentTest, AMoveAcrossFileSystemsKeepsItsIntentOnlyWhileInProgress)
{
    Database db(store);
    // Passes each call on to the real log and notes what is on disk at the moment an intent
    // begins. It holds only a reference, so the store has to outlive it.
    class Watching final : public MoveIntentLog {
    public:
        Watching(MoveIntentLog& log, std::string journal, std::string target)
            : m_log(log)
            , m_journal(std::move(journal))
            , m_target(std::move(target))
        {
        }
        uint64_t begin(const MoveIntent& intent) override
        {
            // The real log goes first, so the checks see the state the move continues from: a
            // journal longer than its bare header, and no item yet under the target's name.
            const auto number = m_log.begin(intent);
            // On disk before the copy has its name.
            seenBeforePlacing
                = !std::filesystem::exists(m_target) && readFile(m_journal).size() > MoveIntentJournal::headerSize;
            began = intent;
            return number;
        }
        void finished(uint64_t intent) noexcept override { m_log.finished(intent); }
        bool seenBeforePlacing = false;
        MoveIntent began;

    private:
        MoveIntentLog& m_log;
        std::string m_journal;
        std::string m_target;
    };
    const std::string from = elsewhere->path() + "/b.pdf";
    const std::string to = here / "b.pdf";
    writeFile(from, "document b");
    // Taken now because the move removes the source.
    const auto source = lookAt(from);
    Watching watching(*db.moveIntents(), journal, to);
    FileSystem(&watching).moveItem(from, to);
    EXPECT_TRUE(watching.seenBeforePlacing);
    EXPECT_EQ(watching.began.source, source);
    // The file number recorded before the copy took its name is still the target's, so the copy
    // was renamed into place and not written a second time.
    EXPECT_EQ(watching.began.copy.inode, lookAt(to).inode);
    EXPECT_EQ(watching.began.from, from);
    EXPECT_EQ(watching.began.to, to);
    EXPECT_FALSE(std::filesystem::exists(from));
    // The journal is back to its bare header while the store is still open, so finishing a move
    // clears it without waiting for a close or the next start.
    EXPECT_EQ(readFile(journal), MoveIntentJournal::header());
}

} // namespace
} // namespace mirabo
