/*
 * Checks the dates on which items arrived in watched folders: how they are noted, carried along by
 * moves and renames, matched to the right file, pruned, and used by conditions, dry runs and real
 * runs. Tests note an arrival through ArrivalRecord, or let RuleEngine do so during a run, then
 * ask the record for the date or look at the database rows. Calling reopen replaces both objects,
 * so that what follows is read from the store file alone. An item without a row of its own has no
 * recorded date, and the condition then uses its birth time.
 */
#include "RuleFixtures.h"

#include "actions/Revert.h"
#include "conditions/ConditionEvaluator.h"
#include "engine/ArrivalRecord.h"
#include "engine/DryRun.h"
#include "engine/FileReadiness.h"
#include "engine/UndoSafety.h"
#include "model/Paths.h"
#include "storage/Database.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

// The text must be a valid ISO 8601 time, because the parsed value is dereferenced without a
// check.
SystemTime utc(const char* iso)
{
    return *parseISO8601(iso);
}

std::optional<SystemTime> birthTime(const std::string& path)
{
    struct statx info { };
    // With no flags statx follows links. The call can succeed on a file system that keeps no birth
    // time, so the returned mask has to be checked as well.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
        return std::nullopt;
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(info.stx_btime.tv_sec) + std::chrono::nanoseconds(info.stx_btime.tv_nsec)));
}

const JSONValue::Object workTag { { "tags", JSONValue::Array { JSONValue("Work") } } };

// Two watched folders, In and Other, in a real store file, with the record
// the application keeps beside it.
class ArrivalRecordTest : public WatchedFolderTest {
protected:
    std::string other = tmp / "Other";
    std::string outside = tmp / "Outside";
    std::string dbPath = tmp / "mirabo.db";
    // Declared before record, which is built on it, so the record is also destroyed first.
    std::unique_ptr<Database> db = std::make_unique<Database>(dbPath);
    std::unique_ptr<ArrivalRecord> record = std::make_unique<ArrivalRecord>(*db);

    ArrivalRecordTest()
    {
        makeDir(other);
        makeDir(outside);
        // Dates are kept for watched folders, so In and Other need rows here. Outside is left
        // unregistered on purpose: moves into it must leave no date behind.
        db->folders().insert({ "F-in", in, true, 0, "2024-01-01T00:00:00Z" });
        db->folders().insert({ "F-other", other, true, 1, "2024-01-01T00:00:00Z" });
    }

    // What a later run of the application finds in the file.
    void reopen()
    {
        // The record goes before the database it was built on, and the old database is closed
        // before the same file is opened again.
        record.reset();
        db.reset();
        db = std::make_unique<Database>(dbPath);
        record = std::make_unique<ArrivalRecord>(*db);
    }

    RunNow runNowWithRecord(const std::vector<Rule>& rules)
    {
        RunNow run;
        // Passing the record lets conditions read arrival dates and lets the run note the moves it
        // makes. The callback gathers the history rows of all files into one list.
        RuleEngine::runFolder(
            in, rules, run.batchId,
            [&run](const ScopedPath&, RuleRunResult result) {
                run.rows.insert(run.rows.end(), result.history.begin(), result.history.end());
            },
            NullWriteActivityTracker {}, {}, record.get());
        return run;
    }

    bool addedBefore(const std::string& path, const char* date)
    {
        EvaluationContext context;
        // A fixed zone makes a bare date such as 2021-01-01 begin at the same moment on every
        // machine.
        context.timeZoneId = "UTC";
        context.dateAddedRecord = record.get();
        return ConditionEvaluator::evaluate(
            condition(ConditionKind::dateAdded, Operator::before, date), path, context);
    }
};

TEST_F(ArrivalRecordTest, TaggingKeepsTheRecordedDateAdded)
{
    const auto file = at("report.pdf");
    writeFile(file, "x");
    // The second argument is the place the item came from; nullopt marks an arrival without a
    // known former path.
    record->noteArrival(file, std::nullopt, utc("2020-05-01T10:00:00Z"));

    // The rule's own condition reads the record: by its birth time the file
    // arrived today.
    const auto rules = std::vector<Rule> { rule("Tag",
        { condition(ConditionKind::dateAdded, Operator::before, "2021-01-01") },
        { action(ActionKind::addTag, workTag) }) };
    // The file was created moments ago, so by its birth time the condition would fail and no row
    // would appear. One applied row shows that the recorded date was used.
    const auto run = runNowWithRecord(rules);
    ASSERT_EQ(run.rows.size(), 1u);
    ASSERT_EQ(run.rows[0].status, HistoryStatus::applied) << run.rows[0].message.value_or("");

    // The tag write changed the file's change time; its date added stays.
    EXPECT_EQ(record->dateAdded(file), utc("2020-05-01T10:00:00Z"));
    EXPECT_TRUE(addedBefore(file, "2021-01-01"));
    reopen();
    EXPECT_EQ(record->dateAdded(file), utc("2020-05-01T10:00:00Z"));
    EXPECT_TRUE(addedBefore(file, "2021-01-01"));
}

TEST_F(ArrivalRecordTest, MoveIntoAnotherWatchedFolderArrivesAtTheMoveAndRenameInPlaceKeepsTheDate)
{
    for (const char* name : { "moved.pdf", "renamed.txt", "outside.doc" }) {
        writeFile(at(name), name);
        record->noteArrival(at(name), std::nullopt, utc("2020-05-01T10:00:00Z"));
    }
    // Each rule picks one file by its extension: one move into a watched folder, one rename in
    // place and one move to a folder that is not watched.
    const auto rules = std::vector<Rule> {
        rule("To other", { condition(ConditionKind::extension_, Operator::is, "pdf") },
            { action(ActionKind::moveToFolder, { { "destination", other } }) }),
        rule("Rename", { condition(ConditionKind::extension_, Operator::is, "txt") },
            { action(ActionKind::rename, { { "pattern", "{name}-done" } }) }),
        rule("Away", { condition(ConditionKind::extension_, Operator::is, "doc") },
            { action(ActionKind::moveToFolder, { { "destination", outside } }) }),
    };
    // The two clock readings enclose the run, so the new arrival time must lie between them and
    // cannot be the old 2020 date.
    const auto before = std::chrono::system_clock::now();
    const auto run = runNowWithRecord(rules);
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(run.rows.size(), 3u);
    for (const auto& row : run.rows)
        ASSERT_EQ(row.status, HistoryStatus::applied) << row.message.value_or("");

    // Run Now writes its notes when it ends: a later process reads them.
    reopen();
    const auto moved = record->dateAdded(other + "/moved.pdf");
    ASSERT_TRUE(moved);
    EXPECT_GE(*moved, before);
    EXPECT_LE(*moved, after);
    // The folder did not change, so the new name inherits the date of the old one.
    EXPECT_EQ(record->dateAdded(at("renamed-done.txt")), utc("2020-05-01T10:00:00Z"));
    // Nothing is kept for places no rule watches, nor for the paths left.
    EXPECT_EQ(db->arrivals().list().size(), 2u);
    EXPECT_EQ(db->arrivals().get(at("moved.pdf")), std::nullopt);
    EXPECT_EQ(db->arrivals().get(outside + "/outside.doc"), std::nullopt);
}

TEST_F(ArrivalRecordTest, MovedFolderTakesItsContentsDatesAlong)
{
    makeDir(at("Project"));
    writeFile(at("Project/notes.txt"), "n");
    record->noteArrival(at("Project"), std::nullopt, utc("2020-05-01T10:00:00Z"));
    record->noteArrival(at("Project/notes.txt"), std::nullopt, utc("2019-01-01T00:00:00Z"));
    // Puts both rows into the database before the move, so the note below has stored rows to carry
    // over.
    record->flush();

    std::filesystem::rename(at("Project"), other + "/Project");
    const auto moveTime = utc("2024-06-01T12:00:00Z");
    // The folder is already at its new place when this is noted. Naming the old path lets the
    // record move the rows below it as well: the folder gets the time of the move, while notes.txt
    // keeps its 2019 date.
    record->noteArrival(other + "/Project", at("Project"), moveTime);

    EXPECT_EQ(record->dateAdded(other + "/Project"), moveTime);
    // It is still in its own folder.
    EXPECT_EQ(record->dateAdded(other + "/Project/notes.txt"), utc("2019-01-01T00:00:00Z"));
    reopen();
    EXPECT_EQ(record->dateAdded(other + "/Project/notes.txt"), utc("2019-01-01T00:00:00Z"));
    // No row may stay behind under the old folder, neither for Project nor for its contents.
    EXPECT_EQ(db->arrivals().below(in), std::vector<ItemArrival> {});
}

TEST_F(ArrivalRecordTest, WithoutItsOwnRowAnItemReadsAsItsBirthTime)
{
    const auto file = at("old.pdf");
    writeFile(file, "x");
    // No value is the sign for the condition to fall back to the birth time.
    EXPECT_EQ(record->dateAdded(file), std::nullopt);

    // A row left by another item that had the same name is not this item's.
    record->noteArrival(file, std::nullopt, utc("2020-05-01T10:00:00Z"));
    // Stores the row while the first file still exists; it then outlives that file.
    record->flush();
    std::filesystem::remove(file);
    // Some file systems give a freed file number to the next new file. The filler takes it, so the
    // new old.pdf does not look like the item the row describes.
    writeFile(at("filler"), "takes the freed file number");
    writeFile(file, "a new download under the old name");
    EXPECT_EQ(record->dateAdded(file), std::nullopt);
    // The stale 2020 date would have made this true.
    EXPECT_FALSE(addedBefore(file, "2021-01-01"));

    const auto born = birthTime(file);
    if (!born)
        GTEST_SKIP() << "the file system keeps no birth time";
    // The first ten characters are the date. A file born at 2024-06-01T23:30Z is not before
    // 2024-06-01 but is before 2024-06-02, so the two checks pin the birth day exactly.
    const auto bornDay = iso8601UTC(*born).substr(0, 10);
    EXPECT_FALSE(addedBefore(file, bornDay.c_str()));
    const auto nextDay = iso8601UTC(*born + 24h).substr(0, 10);
    EXPECT_TRUE(addedBefore(file, nextDay.c_str()));
}

TEST_F(ArrivalRecordTest, LinkReadsTheDateItsTargetArrived)
{
    makeDir(at("Sub"));
    writeFile(at("Sub/target.pdf"), "x");
    record->noteArrival(at("Sub/target.pdf"), std::nullopt, utc("2020-05-01T10:00:00Z"));
    ASSERT_EQ(::symlink("Sub/target.pdf", at("link.pdf").c_str()), 0);
    // The path leads back out of Sub, so this link lies beside link.pdf and points to it, giving a
    // chain of two links to the target.
    ASSERT_EQ(::symlink("link.pdf", at("Sub/../link to link").c_str()), 0);
    // A later date noted for the link itself must not hide the date of its target.
    record->noteArrival(at("link.pdf"), std::nullopt, utc("2024-06-01T12:00:00Z"));

    EXPECT_EQ(record->dateAdded(at("link.pdf")), utc("2020-05-01T10:00:00Z"));
    EXPECT_EQ(record->dateAdded(at("link to link")), utc("2020-05-01T10:00:00Z"));
    record->flush();
    // The note on the link left no row: dates are kept under the target's path alone.
    EXPECT_EQ(db->arrivals().get(at("link.pdf")), std::nullopt);
    std::filesystem::remove(at("Sub/target.pdf"));
    // With its target gone the link leads nowhere and has no date.
    EXPECT_EQ(record->dateAdded(at("link.pdf")), std::nullopt);
}

TEST_F(ArrivalRecordTest, RenamedInPlaceWithoutARowKeepsItsBirthTime)
{
    const auto file = at("draft.txt");
    writeFile(file, "x");
    // A stale row at the new name must not be taken over.
    writeFile(at("final.txt"), "earlier");
    record->noteArrival(at("final.txt"), std::nullopt, utc("2020-05-01T10:00:00Z"));
    std::filesystem::remove(at("final.txt"));

    std::filesystem::rename(file, at("final.txt"));
    // The old name had no row, so there is no date to hand on, and a rename within one folder is
    // no new arrival.
    record->noteArrival(at("final.txt"), file, utc("2024-06-01T12:00:00Z"));
    // A value of 2024 here would mean the rename was counted as an arrival; 2020 would mean the
    // removed file's row was taken over.
    EXPECT_EQ(record->dateAdded(at("final.txt")), std::nullopt);
}

TEST_F(ArrivalRecordTest, RowsOfItemsThatLeftArePrunedByTheNextProcess)
{
    // The byte E9 alone is not valid UTF-8. File names on Linux are plain bytes, so such a path
    // must survive storing, listing and pruning unchanged.
    const std::string odd = at("caf\xE9.txt");
    for (const auto& path : { at("stays.txt"), at("goes.txt"), odd }) {
        writeFile(path, "x");
        record->noteArrival(path, std::nullopt, utc("2020-05-01T10:00:00Z"));
    }
    record->flush();
    std::filesystem::remove(at("goes.txt"));
    // A folder no longer watched takes its rows with it.
    writeFile(other + "/unwatched.txt", "x");
    record->noteArrival(other + "/unwatched.txt", std::nullopt, utc("2020-05-01T10:00:00Z"));
    record->flush();
    db->folders().remove("F-other");
    // All four rows are still there, including those of the removed file and the unwatched folder:
    // this process has not pruned them.
    EXPECT_EQ(db->arrivals().list().size(), 4u);

    reopen();
    writeFile(at("new.txt"), "x");
    // The reopened record drops the old rows by the time its first note is flushed, so the list
    // below has three rows, not five.
    record->noteArrival(at("new.txt"), std::nullopt, utc("2024-06-01T12:00:00Z"));
    record->flush();
    std::vector<std::string> paths;
    for (const auto& row : db->arrivals().list())
        paths.push_back(row.path);
    // The expected order is by path, not by insertion, where stays.txt would come first.
    EXPECT_EQ(paths, (std::vector<std::string> { at("caf\xE9.txt"), at("new.txt"), at("stays.txt") }));
    EXPECT_EQ(record->dateAdded(odd), utc("2020-05-01T10:00:00Z"));
}

TEST_F(ArrivalRecordTest, DryRunReadsTheRecordAndCountsAPlannedMoveAsArrivingNow)
{
    writeFile(at("old.pdf"), "x");
    record->noteArrival(at("old.pdf"), std::nullopt, utc("2020-05-01T10:00:00Z"));
    writeFile(at("inbox.txt"), "x");
    record->noteArrival(at("inbox.txt"), std::nullopt, utc("2020-05-01T10:00:00Z"));

    // The text file is moved one level down first; a rule that reaches it
    // there must see it as just arrived, as Run Now's record would.
    const auto oldOnes = condition(ConditionKind::dateAdded, Operator::before, "2021-01-01");
    // Down runs first and moves inbox.txt into Sub, where Old can reach it. With its 2020 date it
    // would match Old there as well.
    const auto rules = std::vector<Rule> {
        rule("Down", { condition(ConditionKind::extension_, Operator::is, "txt") },
            { action(ActionKind::moveToFolder, { { "destination", at("Sub") } }) }, 1),
        rule("Old", { oldOnes }, { action(ActionKind::addTag, workTag) }, 1),
    };
    makeDir(at("Sub"));
    // The preview gets the same record as the real run; without it both files would be judged by
    // their birth time and Old would match neither.
    const auto preview = RuleEngine::previewFolder(in, rules, std::nullopt, {}, record.get());
    ASSERT_EQ(preview.matches.size(), 2u);
    std::map<std::string, std::vector<std::string>> matched;
    for (const auto& file : preview.matches) {
        for (const auto& each : file.rules)
            matched[file.name].push_back(each.ruleName);
    }
    EXPECT_EQ(matched["old.pdf"], std::vector<std::string> { "Old" });
    // Old is absent because the planned move gives the file a new arrival time, although nothing
    // was moved on disk.
    EXPECT_EQ(matched["inbox.txt"], std::vector<std::string> { "Down" });

    // The real run works on the same files, which the preview has left in place, and must reach
    // the same pairs of rule and file.
    const auto run = runNowWithRecord(rules);
    // A set, because the order in which the files are visited does not matter here.
    std::set<std::string> ran;
    for (const auto& row : run.rows)
        ran.insert(row.ruleName + " " + paths::lastComponent(row.originalPath));
    EXPECT_EQ(ran, (std::set<std::string> { "Down inbox.txt", "Old old.pdf" }));
}

} // namespace

// What Run Now records of a moved file (the history's identity, the date
// added, the watcher's record) comes from the walk's look when the move was a
// rename, and from a look at the new place when the move had to copy. Either
// way it must describe the file where it landed, so that its date stays
// known, the watcher leaves it alone and an undo tells it from a file put in
// its place.
TEST_F(ArrivalRecordTest, RunNowRecordsAMovedFileAsItIsWhereItLanded)
{
    const auto elsewhere = memoryTempDir();
    struct stat here { };
    struct stat there { };
    // A rename fails between file systems and forces a copy. Differing device numbers prove that
    // the two folders really are on separate ones.
    const bool otherFileSystem = ::stat(in.c_str(), &here) == 0 && ::stat(elsewhere->path().c_str(), &there) == 0
        && here.st_dev != there.st_dev;
    // The folder must be registered as watched, or the record would keep no date for the file that
    // lands in it.
    db->folders().insert({ "F-elsewhere", elsewhere->path(), true, 2, "2024-01-01T00:00:00Z" });

    struct Case {
        const char* name;
        std::string folder;
        bool taken;
        std::string landing;
        // The first rename went through: what the walk saw of the file holds.
        bool renamed;
    };
    // In the second case the taken name makes the first attempt fail and the file lands as "a
    // (1).pdf"; in the third the move has to copy. Neither leaves the walk's look at the file
    // usable.
    const Case cases[] {
        { "free name", other, false, other + "/a.pdf", true },
        { "name taken by another file", other, true, other + "/a (1).pdf", false },
        { "another file system", elsewhere->path(), false, elsewhere->path() + "/a.pdf", false },
    };
    for (const auto& c : cases) {
        // On a single file system this case would be a plain rename and its expectations would not
        // hold.
        if (c.folder == elsewhere->path() && !otherFileSystem)
            continue;
        SCOPED_TRACE(c.name);
        writeFile(at("a.pdf"), "mine");
        if (c.taken)
            writeFile(c.folder + "/a.pdf", "theirs");
        const auto rules = std::vector<Rule> { rule("Move", { condition(ConditionKind::extension_, Operator::is, "pdf") },
            { action(ActionKind::moveToFolder, { { "destination", c.folder } }) }) };
        // The second of slack allows for an arrival time taken from a coarser clock than this one.
        const auto started = std::chrono::system_clock::now() - 1s;
        std::vector<RuleRunResult> results;
        RuleEngine::runFolder(
            in, rules, "B", [&](const ScopedPath&, RuleRunResult result) { results.push_back(std::move(result)); },
            NullWriteActivityTracker {}, {}, record.get());
        ASSERT_EQ(results.size(), 1u);
        ASSERT_EQ(results[0].history.size(), 1u);
        const auto row = results[0].history[0];
        ASSERT_EQ(row.status, HistoryStatus::applied) << row.message.value_or("");
        ASSERT_EQ(row.resultPath, c.landing);
        EXPECT_EQ(readFile(c.landing), "mine");
        if (c.taken) {
            // The file that already had the name must keep its own content.
            EXPECT_EQ(readFile(c.folder + "/a.pdf"), "theirs");
        }

        // The history must hold the volume and file number at the landing place. After a copy the
        // numbers from before the move would describe another file, and the undo check below would
        // refuse.
        EXPECT_EQ(std::pair(row.resultVolumeId, row.resultFileId), identityOf(c.landing));
        const auto added = record->dateAdded(c.landing);
        ASSERT_TRUE(added.has_value());
        EXPECT_GE(*added, started);
        // The watcher's record, where the run has it without looking again.
        const auto& state = results[0].finalState;
        // After a plain rename the run already knows the file's state and hands it on; otherwise
        // it leaves this empty.
        ASSERT_EQ(state.has_value(), c.renamed);
        if (state) {
            EXPECT_EQ(state->path, c.landing);
            EXPECT_EQ(std::pair(state->volumeId, state->fileId), identityOf(c.landing));
            EXPECT_EQ(state->fingerprint, FileFingerprint::current(c.landing));
        }

        // Another file put in its place is refused; the file itself, back
        // again, is put back where it was.
        const auto kept = c.landing + ".kept";
        // A second hard link keeps the moved file alive under another name. Its file number
        // therefore cannot be reused by the replacement, and the very same file can be brought
        // back later.
        ASSERT_EQ(::link(c.landing.c_str(), kept.c_str()), 0);
        writeFile(c.landing + ".new", "another file");
        // The rename replaces the landing path in one step, so the path stays the same while the
        // file behind it changes.
        ASSERT_EQ(std::rename((c.landing + ".new").c_str(), c.landing.c_str()), 0);
        EXPECT_EQ(UndoChecker::evaluate(row, {}, in),
            UndoSafety::unsafe("The file at this location is no longer the same file Mirabo moved."));
        // The original is back with its old number. Linking and renaming have altered its change
        // time, so the undo check must not depend on that.
        ASSERT_EQ(std::rename(kept.c_str(), c.landing.c_str()), 0);
        ASSERT_TRUE(UndoChecker::evaluate(row, {}, in).isSafe());
        // The undo step is rebuilt from the JSON kept in the history row, as a later undo would
        // have to do.
        ActionExecutor::revert(Undo::fromJSON(row.undo));
        EXPECT_EQ(readFile(at("a.pdf")), "mine");

        // Clears both places for the next case, which expects a free name unless it fills it
        // itself. Removing a path that does not exist is no error, so this also serves the cases
        // where the destination is already empty.
        std::filesystem::remove(at("a.pdf"));
        std::filesystem::remove(c.folder + "/a.pdf");
    }
}
