/*
 * Drives a whole AppModel against real files in a temporary folder and checks Run Now, Dry Run,
 * undo, and how the model reacts when its store refuses a read or a write. A test typically starts
 * the model, lists a folder and its rules with watch(), acts, then polls with waitUntil() until
 * the background work is done before it compares disk, history and messages. Two clocks are at
 * play: spinFor() lets real time pass, while banners and delayed alerts are moved on with
 * delays.advance(). Tests that break the store do so after their folders and rules are stored,
 * because setup and fault share one connection.
 */
#include "AppModelFixture.h"

#include "actions/ActionTestSupport.h"
#include "actions/Undo.h"
#include "conditions/FinderTags.h"
#include "engine/ArrivalRecord.h"
#include "watching/WatcherCoordinator.h"

#include <QSignalSpy>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace mirabo::test {
namespace {

using namespace std::chrono_literals;

// The name "Move" is relied on elsewhere: a test switches the rule off by the id "id-Move", and
// the text of a refused undo quotes it.
Rule movePdfsTo(const std::string& destination, std::optional<int64_t> depth = std::nullopt)
{
    return rule("Move", { condition(ConditionKind::extension_, Operator::is, "pdf") },
        { action(ActionKind::moveToFolder, { { "destination", JSONValue(destination) } }) }, depth);
}

std::vector<HistoryEntry> allHistory(AppModel& app)
{
    // Asks the database itself rather than app.history(), which holds only what the model has
    // loaded so far and may lag behind the rows just written.
    return app.db().withLock([](Database& db) { return db.history().list(std::nullopt, 0, std::nullopt); });
}

std::size_t countWithStatus(const std::vector<HistoryEntry>& rows, HistoryStatus status)
{
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [&](const HistoryEntry& row) { return row.status == status; }));
}

// Every path under a folder with its size, to show that nothing changed.
std::map<std::string, uintmax_t> manifest(const std::string& root)
{
    // Folders are entries too, with size 0, so counts taken from this map include them. Files are
    // compared by path and size, not by contents.
    std::map<std::string, uintmax_t> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        entries[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return entries;
}

// Relies on runNow() setting the running flag before it returns. If the flag were raised later,
// the first poll would see "not running" and the wait would end before the run had begun. A false
// result means the wait timed out.
bool runFinished(AppModel& app)
{
    return waitUntil([&] { return !app.isRunningNow(); });
}

// The watcher and Run Now both have a claim on the same files here. Two rows with one batch id
// show that each PDF was handled once and by the run, not a second time by the watcher.
TEST_F(AppModelTest, RunNowWhileWatchingRunsEachFileOnceUnderOneBatch)
{
    ::mkdir((tmp / "In/sub").c_str(), 0755);
    writeFile(tmp / "In/a.pdf", "a");
    writeFile(tmp / "In/b.txt", "b");
    writeFile(tmp / "In/sub/c.pdf", "c");
    auto& app = startWatching();
    watch(tmp / "In", { renamePdfs() });

    app.runNow();
    EXPECT_TRUE(app.isRunningNow());
    // Must come while the first run is still going, hence no wait between the two calls. A second
    // run would show up below as extra rows or a second batch id.
    app.runNow(); // a second press while running does nothing
    ASSERT_TRUE(runFinished(app));
    ASSERT_TRUE(app.runNowMessage());
    // The two actions are the renames of a.pdf and sub/c.pdf; b.txt does not match the rule and
    // adds nothing to the count.
    EXPECT_EQ(app.runNowMessage()->text, "Run complete — 2 actions applied");
    EXPECT_FALSE(app.runNowMessage()->hasFailures);
    EXPECT_EQ(app.runNowMessage()->folderId, folderAt(tmp / "In").id);
    EXPECT_EQ(app.runNowMessageForSelectedFolder(), app.runNowMessage());
    auto rows = allHistory(app);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].batchId, rows[1].batchId);
    EXPECT_EQ(app.history().size(), 2u) << "the first page was reloaded";

    // The watcher sees the renames settle and must leave them alone.
    spinFor(1500ms);
    EXPECT_TRUE(std::filesystem::exists(tmp / "In/a-x.pdf"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "In/sub/c-x.pdf"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "In/b.txt"));
    // Four entries: a-x.pdf, b.txt, the folder sub and sub/c-x.pdf. A second rename by the watcher
    // would keep this count, which is why the exact names are checked as well.
    EXPECT_EQ(manifest(tmp / "In").size(), 4u);
    EXPECT_EQ(allHistory(app).size(), 2u);

    // The banner goes 3 s after it appeared.
    delays.advance(2900ms);
    // The real wait of 1.5 s above does not count towards the banner's life; only the advanced
    // delays do. At 2.9 s it is still up, and the next 100 ms complete the 3 s.
    EXPECT_TRUE(app.runNowMessage());
    delays.advance(100ms);
    EXPECT_FALSE(app.runNowMessage());
}

// Covers three rules of the banner: one with failures has no timer, a timer clears only the banner
// it was started for, and a banner belongs to the folder that was run.
TEST_F(AppModelTest, RunNowBannerLifetimes)
{
    auto& app = start();
    // A plain file at the destination path makes the move fail without depending on permissions,
    // which would not stop a test run as root.
    writeFile(tmp / "Out/blocker", "a file where a folder should be");
    writeFile(tmp / "In/a.pdf", "a");
    watch(tmp / "In", { movePdfsTo(tmp / "Out/blocker") });
    app.runNow();
    ASSERT_TRUE(runFinished(app));
    ASSERT_TRUE(app.runNowMessage());
    EXPECT_EQ(app.runNowMessage()->text, "Run complete — 1 action failed");
    EXPECT_TRUE(app.runNowMessage()->hasFailures);
    delays.advance(10s);
    EXPECT_TRUE(app.runNowMessage()) << "a banner with failures stays";

    // Two successful runs 2 s apart: the first one's timer leaves the second.
    app.db().withLock([&](Database& db) { db.rules().toggle("id-Move", false); });
    app.runNow();
    // No wait is needed: with no enabled rules nothing is started, and the banner is set before
    // runNow() returns.
    ASSERT_EQ(app.runNowMessage()->text, "Run complete — no enabled rules");
    delays.advance(2s);
    app.runNow();
    // Now 3.5 s after the first banner but only 1.5 s after the second. If the first timer cleared
    // whatever banner was showing, the second would be gone here.
    delays.advance(1500ms);
    ASSERT_TRUE(app.runNowMessage()) << "the older banner's timer has passed";
    // Brings the second banner to 2 × 1.5 s = 3 s, the end of its own life.
    delays.advance(1500ms);
    EXPECT_FALSE(app.runNowMessage());

    // Another folder selected hides the banner without clearing it.
    app.runNow();
    watch(tmp / "Out");
    app.setSelectedFolderId(folderAt(tmp / "Out").id);
    // The message itself stays set whatever is selected; only the selected-folder accessor
    // compares its folder with the selection. Coming back to In therefore shows it again.
    EXPECT_TRUE(app.runNowMessage());
    EXPECT_FALSE(app.runNowMessageForSelectedFolder());
    app.setSelectedFolderId(folderAt(tmp / "In").id);
    EXPECT_TRUE(app.runNowMessageForSelectedFolder());
}

TEST_F(AppModelTest, RunNowWithoutEnabledRulesNeverRuns)
{
    auto& app = start();
    writeFile(tmp / "In/a.pdf", "a");
    auto disabled = renamePdfs();
    disabled.enabled = false;
    watch(tmp / "In", { disabled });
    // Counts changes of the running flag, so that even a brief switch on and off would be noticed,
    // which a check of the flag after the call would miss.
    QSignalSpy running(&app, &AppModel::isRunningNowChanged);
    app.runNow();
    ASSERT_TRUE(app.runNowMessage());
    EXPECT_EQ(app.runNowMessage()->text, "Run complete — no enabled rules");
    EXPECT_FALSE(app.runNowMessage()->hasFailures);
    EXPECT_EQ(running.count(), 0);
    delays.advance(3s);
    EXPECT_FALSE(app.runNowMessage());
    EXPECT_TRUE(std::filesystem::exists(tmp / "In/a.pdf"));
}

// The counterpart of the case without enabled rules: here a run does take place and finds nothing,
// so the text differs and the test has to wait for the run to end.
TEST_F(AppModelTest, RunNowThatMatchesNothingSaysSo)
{
    auto& app = start();
    writeFile(tmp / "In/a.txt", "a");
    watch(tmp / "In", { renamePdfs() });
    app.runNow();
    ASSERT_TRUE(runFinished(app));
    ASSERT_TRUE(app.runNowMessage());
    EXPECT_EQ(app.runNowMessage()->text, "Run complete — no matching files");
    EXPECT_TRUE(allHistory(app).empty());
}

TEST_F(AppModelTest, RunNowWithoutASelectionDoesNothing)
{
    auto& app = start();
    app.runNow();
    app.preview();
    EXPECT_FALSE(app.isRunningNow());
    EXPECT_FALSE(app.runNowMessage());
    // With nothing selected the preview answers at once with an empty result rather than none. It
    // carries no match limit, unlike a preview that really scans, which reports 500.
    ASSERT_TRUE(app.previewResult());
    EXPECT_EQ(app.previewResult()->filesScanned, 0);
    EXPECT_FALSE(app.previewResult()->matchLimit);
}

// Destroying the model in the middle of a run must be quick and must not lose history: each file
// that reached Out needs its row, or its move could not be undone later.
TEST_F(AppModelTest, DestroyingTheModelStopsRunNowAndKeepsEveryRow)
{
    ::mkdir((tmp / "In/many").c_str(), 0755);
    // Enough files that the run is still far from done when the model goes away after about 50
    // moves. With too few, the check that the run was stopped could fail on a fast machine.
    for (int i = 0; i < 5000; ++i)
        writeFile(tmp / ("In/many/f" + std::to_string(i) + ".pdf"), "x");
    auto& app = start();
    watch(tmp / "In", { movePdfsTo(tmp / "Out") });
    app.runNow();
    ASSERT_TRUE(waitUntil([&] { return std::distance(std::filesystem::directory_iterator(tmp / "Out"), {}) >= 50; }));

    const auto began = std::chrono::steady_clock::now();
    // Leaves the reference app dangling, so nothing below may use it.
    model.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);

    std::set<std::string> moved;
    for (const auto& entry : std::filesystem::directory_iterator(tmp / "Out"))
        moved.insert(entry.path().string());
    EXPECT_LT(moved.size(), 5000u) << "the run was stopped";
    // Opened afresh once the model is gone, so the rows compared are those that outlived it, not
    // anything it held in memory.
    Database db(databasePath());
    std::set<std::string> recorded;
    for (const auto& row : db.withLock([](Database& d) { return d.history().list(std::nullopt, 0, std::nullopt); }))
        recorded.insert(row.resultPath);
    // Equality works both ways: no moved file without a row, and no row for a file that was not
    // moved. Both sets hold full paths, so the entries can be compared as they are.
    EXPECT_EQ(recorded, moved);
}

TEST_F(AppModelTest, DryRunKeeps500MatchesAndCountsEverything)
{
    // Starting at 1000 gives each name four digits, so f1000.pdf to f1599.pdf sort the same way as
    // text and as numbers, and the first match can be foretold.
    for (int i = 0; i < 600; ++i)
        writeFile(tmp / ("In/f" + std::to_string(1000 + i) + ".pdf"), "x");
    for (int i = 0; i < 10; ++i)
        writeFile(tmp / ("In/g" + std::to_string(i) + ".txt"), "x");
    auto& app = start();
    watch(tmp / "In", { movePdfsTo(tmp / "Out") });
    // Taken once the folder and its rule are set up, and over the whole temporary folder, so that
    // a file appearing in Out would be caught as well as a change in In.
    const auto before = manifest(tmp.path());

    app.preview();
    EXPECT_TRUE(app.isPreviewing());
    ASSERT_TRUE(waitUntil([&] { return !app.isPreviewing(); }));
    ASSERT_TRUE(app.previewResult());
    const auto& result = *app.previewResult();
    EXPECT_EQ(result.matches.size(), 500u);
    EXPECT_TRUE(result.reachedMatchLimit);
    EXPECT_EQ(result.matchLimit, 500);
    // 600 PDFs and 10 text files. Scanning goes on after the 500th match is kept, and files that
    // match no rule count as scanned.
    EXPECT_EQ(result.filesScanned, 610);
    EXPECT_EQ(result.matches.front().name, "f1000.pdf");
    EXPECT_EQ(manifest(tmp.path()), before);
}

// --- undo ---

HistoryEntry moveRow(const std::string& id, const std::string& from, const std::string& to)
{
    // The id doubles as the seconds of the timestamp, so it must be a single digit: "2" gives
    // 00:00:02. Rows made with rising ids are therefore also in order of time.
    return moveEntry(id, "batch", from, to, "2026-12-01T00:00:0" + id + "Z");
}

// Its helper works on the model member, so a test has to call start() or startWatching() before
// using it.
class UndoTest : public AppModelTest {
protected:
    // In/a.pdf moved to Out by Run Now; its one history row.
    HistoryEntry runNowMovingAPdf()
    {
        writeFile(tmp / "In/a.pdf", "a");
        watch(tmp / "In", { movePdfsTo(tmp / "Out", 0) });
        model->runNow();
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        // The empty entry returned below keeps a failed run from indexing an empty list.
        EXPECT_TRUE(runFinished(*model));
        const auto rows = allHistory(*model);
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? HistoryEntry {} : rows[0];
    }
};

TEST_F(UndoTest, UndoOfOneAction)
{
    auto& app = start();
    const auto moved = runNowMovingAPdf();

    // Not applied: nothing at all.
    auto undone = moved;
    // Only the copy handed to undo() is changed; the stored row still reads applied. The refusal
    // here thus follows the status of the entry that is passed in.
    undone.status = HistoryStatus::undone;
    app.undo(undone);
    // There is no event to wait for when nothing should happen, so an undo started by mistake is
    // given some time to show itself.
    spinFor(200ms);
    EXPECT_FALSE(app.errorMessage());
    EXPECT_TRUE(std::filesystem::exists(tmp / "Out/a.pdf"));

    // The original place is taken.
    writeFile(tmp / "In/a.pdf", "another");
    app.undo(moved);
    ASSERT_TRUE(waitUntil([&] { return app.errorMessage().has_value(); }));
    EXPECT_EQ(app.alertTitle(), "Can't undo this action");
    EXPECT_EQ(app.errorMessage(), "A file already exists at the original location.");
    // Frees the original place again, so that the next undo of the same entry can succeed.
    std::filesystem::remove(tmp / "In/a.pdf");

    // Paused (as a first launch is): the rule would take it back, but the
    // watcher is not running, so the undo goes ahead.
    ASSERT_TRUE(app.paused());
    // The message from the refused undo would otherwise still be there and fail the last check of
    // this test.
    app.setErrorMessage(std::nullopt);
    app.undo(moved);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(tmp / "In/a.pdf"); }));
    // The file is back before its row is marked and the list reloaded, so seeing the file is not
    // enough; the status needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return !app.history().empty() && app.history()[0].status == HistoryStatus::undone; }));
    EXPECT_FALSE(app.errorMessage());
}

TEST_F(UndoTest, ItemPutBackByUndoArrivesInItsFolderThen)
{
    auto& app = start();
    writeFile(tmp / "In/a.pdf", "a");
    // The destination lies inside the watched folder, but depth 0 limits the rule to In itself, so
    // the filed PDF is not matched again.
    watch(tmp / "In", { movePdfsTo(tmp / "In/Filed", 0) });
    const auto beforeRun = std::chrono::system_clock::now();
    app.runNow();
    ASSERT_TRUE(runFinished(app));
    const auto rows = allHistory(app);
    ASSERT_EQ(rows.size(), 1u);
    const auto filed = ArrivalRecord(app.db()).dateAdded(tmp / "In/Filed/a.pdf");
    ASSERT_TRUE(filed);
    EXPECT_GE(*filed, beforeRun);

    // Puts a clear gap between the run and the undo. A date carried over from the run would then
    // lie before beforeUndo and fail the check.
    spinFor(20ms);
    const auto beforeUndo = std::chrono::system_clock::now();
    app.undo(rows[0]);
    ASSERT_TRUE(waitUntil([&] { return !app.history().empty() && app.history()[0].status == HistoryStatus::undone; }));
    const auto back = ArrivalRecord(app.db()).dateAdded(tmp / "In/a.pdf");
    ASSERT_TRUE(back);
    EXPECT_GE(*back, beforeUndo);
    // The record follows the file: once it has left Filed, no arrival may remain for the old path,
    // or a later file of that name could inherit its date.
    EXPECT_EQ(ArrivalRecord(app.db()).dateAdded(tmp / "In/Filed/a.pdf"), std::nullopt);
}

// The same move as in the test above can be undone there because watching is paused. Here the rule
// is live and would move the file out again, so the undo is refused and the file stays in Out.
TEST_F(UndoTest, UndoRefusedWhileAWatchingRuleWouldTakeTheFileBack)
{
    auto& app = startWatching();
    app.undo(runNowMovingAPdf());
    ASSERT_TRUE(waitUntil([&] { return app.errorMessage().has_value(); }));
    EXPECT_EQ(app.alertTitle(), "Can't undo this action");
    EXPECT_EQ(app.errorMessage(), "The rule \"Move\" would immediately reprocess this file once it's restored.");
    EXPECT_TRUE(std::filesystem::exists(tmp / "Out/a.pdf"));
}

TEST_F(AppModelTest, UndoOfAReplacedCopyIsRefused)
{
    auto& app = start();
    watch(tmp / "In");
    writeFile(tmp / "Out/a.pdf", "the copy");
    struct stat copied { };
    ASSERT_EQ(::stat((tmp / "Out/a.pdf").c_str(), &copied), 0);
    // The row is built by hand rather than by a run, so that the test controls the recorded
    // identity of the copy.
    HistoryEntry row;
    row.id = "copy";
    row.batchId = "batch";
    row.ruleName = "Copy";
    row.actionKind = ActionKind::copyToFolder;
    row.originalPath = tmp / "In/a.pdf";
    row.resultPath = tmp / "Out/a.pdf";
    row.undo = Undo(Undo::Copy { tmp / "Out/a.pdf" }).toJSON();
    row.reversible = true;
    row.createdAt = "2026-12-01T00:00:00Z";
    // Device and inode number together name the file that was copied, whatever its path or
    // contents. The undo compares them with what lies at the path now before it removes anything.
    row.resultVolumeId = static_cast<int64_t>(copied.st_dev);
    row.resultFileId = static_cast<int64_t>(copied.st_ino);
    app.db().withLock([&](Database& db) { db.history().insert({ row }); });

    // The user puts a file of their own where the copy was.
    const auto keep = tmp / "keep";
    writeFile(keep, "holds the inode");
    ::rename((tmp / "Out/a.pdf").c_str(), keep.c_str());
    // The copy was renamed over keep, not deleted, so its inode is still in use and this new file
    // must get another number. After a deletion the file system might hand out the same number
    // again, and the two files would look like one.
    writeFile(tmp / "Out/a.pdf", "the user's own file");

    app.undo(row);
    ASSERT_TRUE(waitUntil([&] { return app.errorMessage().has_value(); }));
    EXPECT_EQ(app.alertTitle(), "Can't undo this action");
    EXPECT_EQ(app.errorMessage(), "The file at this location is no longer the same file Mirabo copied.");
    EXPECT_EQ(readFile(tmp / "Out/a.pdf"), "the user's own file");
}

TEST_F(AppModelTest, BatchUndoReportsCollisionsAndUndoesTheRest)
{
    auto& app = start();
    watch(tmp / "In");
    for (const char* name : { "one", "two", "three" })
        writeFile(tmp / "Out/" + name, name);
    app.db().withLock([&](Database& db) {
        // Rows 1 and 2 both go back to In/same, so neither is restored, rather than letting one
        // win. Row 3 has a place of its own and is not held up by them.
        db.history().insert({ moveRow("1", tmp / "In/same", tmp / "Out/one"),
            moveRow("2", tmp / "In/same", tmp / "Out/two"), moveRow("3", tmp / "In/three", tmp / "Out/three") });
    });

    app.undoBatch("batch");
    ASSERT_TRUE(waitUntil([&] { return app.errorMessage().has_value(); }));
    EXPECT_EQ(app.alertTitle(), "Error");
    // One line for each refused row, named after the original place and not the current file. That
    // is why "same" appears twice instead of "one" and "two".
    EXPECT_EQ(app.errorMessage(),
        "Some actions could not be undone:\n"
        "same: would collide with another file being restored in this batch.\n"
        "same: would collide with another file being restored in this batch.");
    EXPECT_EQ(readFile(tmp / "In/three"), "three");
    EXPECT_TRUE(std::filesystem::exists(tmp / "Out/one"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "Out/two"));
    std::map<std::string, HistoryStatus> statuses;
    for (const auto& row : app.history())
        statuses[row.id] = row.status;
    EXPECT_EQ(statuses,
        (std::map<std::string, HistoryStatus> {
            { "1", HistoryStatus::applied }, { "2", HistoryStatus::applied }, { "3", HistoryStatus::undone } }));
}

// --- batch undo of one file's chain of actions ---

using Tags = std::vector<std::string>;

// A file under the test's folder: its contents and its tags, colour label
// included.
struct FileState {
    // The defaulted comparison and PrintTo let GoogleTest compare whole trees and print contents
    // and tags when they differ.
    std::string contents;
    Tags tags;
    friend bool operator==(const FileState&, const FileState&) = default;
    friend void PrintTo(const FileState& file, std::ostream* out)
    {
        *out << '"' << file.contents << "\" tags " << ::testing::PrintToString(file.tags);
    }
};
using Tree = std::map<std::string, FileState>;

// Every file under In and Out, by its path below the test's folder.
Tree filesUnder(const TempDir& tmp)
{
    Tree files;
    for (const char* folder : { "In", "Out" }) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp / folder)) {
            // Folders are left out, so empty ones that a move created, such as Out/Y, do not make
            // the tree after an undo differ from the one before.
            if (entry.is_regular_file())
                files[std::filesystem::relative(entry.path(), tmp.path()).string()]
                    = { readFile(entry.path()), FinderTags::read(entry.path()) };
        }
    }
    return files;
}

JSONValue::Object into(const std::string& folder)
{
    return { { "destination", JSONValue(folder) } };
}

// A rule for the PDFs of In and one folder below, with its actions in the
// order given.
Rule pdfRule(std::string name, std::vector<Action> actions, int64_t priority = 0, std::vector<Condition> more = {})
{
    auto conditions = std::move(more);
    conditions.push_back(condition(ConditionKind::extension_, Operator::is, "pdf"));
    // Positions follow the order of the vector, so a case sets the order of its actions just by
    // listing them.
    for (std::size_t index = 0; index < actions.size(); ++index)
        actions[index].position = static_cast<int64_t>(index);
    auto made = rule(std::move(name), std::move(conditions), std::move(actions), 1);
    made.priority = priority;
    return made;
}

// Starts with the colon because each line of the alert puts the file's name in front of it.
const std::string collides = ": would collide with another file being restored in this batch.";

// The files before the run, the folder's rules, and what Undo Batch leaves:
// every file with its tags, and the alert's text.
struct ChainUndoCase {
    std::string name;
    Tree before;
    // A function and not a ready list, because destinations need the path of the temporary folder,
    // which exists only once the test is running.
    std::function<std::vector<Rule>(const std::string& root)> rules;
    Tree after;
    std::optional<std::string> alert;
};

// Without this, GoogleTest would print the raw bytes of the parameter.
void PrintTo(const ChainUndoCase& chain, std::ostream* out)
{
    *out << chain.name;
}

class ChainUndoTest : public AppModelTest, public ::testing::WithParamInterface<ChainUndoCase> { };

// Two files for each chain: a.pdf with a tag and a colour of its own, which
// the undo must leave, and b.pdf with none.
const Tree twoFiles { { "In/a.pdf", { "a", { "keep", "Blue\n4" } } }, { "In/b.pdf", { "b", {} } } };

// Copies twoFiles and collides while being initialised, so both must stay defined above it;
// globals in one source file are initialised in order of definition.
const ChainUndoCase chainUndoCases[] {
    { "TagThenMove", twoFiles,
        [](const std::string& root) {
            // The tag is added in In, but the file lies in Out when the undo begins. The undo has
            // to find it there, and take away "invoice" while leaving "keep" and the blue label on
            // a.pdf.
            return std::vector { pdfRule("File invoices",
                { action(ActionKind::addTag, { { "tags", JSONValue::stringArray({ "invoice" }) } }),
                    action(ActionKind::moveToFolder, into(root + "/Out")) }) };
        },
        twoFiles, std::nullopt },
    { "ColourMoveMove", twoFiles,
        [](const std::string& root) {
            // Red replaces the blue label of a.pdf and is new on b.pdf, so the undo must bring
            // back blue for one and no label for the other, after two moves in a row.
            return std::vector { pdfRule("Mark and file",
                { action(ActionKind::setColorLabel, { { "color", JSONValue("red") } }),
                    action(ActionKind::moveToFolder, into(root + "/Out/Y")),
                    action(ActionKind::moveToFolder, into(root + "/Out/Z")) }) };
        },
        twoFiles, std::nullopt },
    { "MoveThenTag", twoFiles,
        [](const std::string& root) {
            // The reverse order of the first case: the tag is added after the move, so its row
            // refers to the place in Out.
            return std::vector { pdfRule("Filed",
                { action(ActionKind::moveToFolder, into(root + "/Out")),
                    action(ActionKind::addTag, { { "tags", JSONValue::stringArray({ "filed" }) } }) }) };
        },
        twoFiles, std::nullopt },
    { "RenameThenMove", twoFiles,
        [](const std::string& root) {
            // The file passes through a name that belongs neither to the start nor to the end, so
            // both steps must be undone, newest first, to reach the original path.
            return std::vector { pdfRule("Rename and file",
                { action(ActionKind::rename, { { "pattern", JSONValue("{name}-x") } }),
                    action(ActionKind::moveToFolder, into(root + "/Out")) }) };
        },
        twoFiles, std::nullopt },
    // In/same.pdf is filed first; then a copy of In/sub/same.pdf, the only
    // PDF above 10 bytes, takes its place and is filed as well. Two files would go back to one place:
    // both stay where they are, and the third move is undone.
    { "TwoOfThreeMovesFromOnePlace",
        { { "In/same.pdf", { "small", {} } }, { "In/sub/same.pdf", { "the larger one", {} } } },
        [](const std::string& root) {
            // "small" has 5 bytes and fails the size condition; "the larger one" has 14 and
            // passes. So only the file from sub is copied into In, where the name same.pdf is free
            // once the small file has been filed.
            return std::vector {
                pdfRule("Back up", { action(ActionKind::copyToFolder, into(root + "/In")) }, 0,
                    { condition(ConditionKind::sizeBytes, Operator::greaterThan, "10") }),
                pdfRule("File", { action(ActionKind::moveToFolder, into(root + "/Out")) }, 1),
            };
        },
        { { "In/sub/same.pdf", { "the larger one", {} } }, { "Out/same.pdf", { "small", {} } },
            { "Out/same (2).pdf", { "the larger one", {} } } },
        "Some actions could not be undone:\nsame.pdf" + collides + "\nsame.pdf" + collides },
};

TEST_P(ChainUndoTest, UndoBatchPutsBackEachFileWithItsTags)
{
    const auto& chain = GetParam();
    for (const auto& [path, file] : chain.before) {
        std::filesystem::create_directories(std::filesystem::path(tmp / path).parent_path());
        writeFile(tmp / path, file.contents);
        // Tags live in user extended attributes, which some file systems refuse. The test is
        // skipped there, since the comparison of tags would mean nothing.
        if (!test::takesUserXattrs(tmp / path))
            GTEST_SKIP() << "the temporary folder's file system does not take user extended attributes";
        FinderTags::write(tmp / path, file.tags);
    }
    auto& app = start();
    watch(tmp / "In", chain.rules(tmp.path()));
    app.runNow();
    ASSERT_TRUE(runFinished(app));
    const auto rows = allHistory(app);
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(countWithStatus(rows, HistoryStatus::applied), rows.size());
    // Guards the test itself: for cases that end as they began, a run that changed nothing would
    // make the comparison after the undo pass.
    ASSERT_NE(filesUnder(tmp), chain.before);

    app.undoBatch(rows[0].batchId);
    // The undo may end with or without an alert, so the busy flag is awaited rather than a
    // message.
    ASSERT_TRUE(waitUntil([&] { return !app.isUndoing(); }));
    EXPECT_EQ(filesUnder(tmp), chain.after);
    EXPECT_EQ(app.errorMessage(), chain.alert ? std::optional(QString::fromStdString(*chain.alert)) : std::nullopt);
    // Every row that can be undone is, but for those the alert reports.
    const auto reported
        = static_cast<std::size_t>(chain.alert ? std::count(chain.alert->begin(), chain.alert->end(), '\n') : 0);
    // Uses the rows read before the undo. Each line after the alert's heading stands for one
    // refused row, so the last case reports two, and that many fewer rows end up undone.
    const auto reversible = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const HistoryEntry& row) { return row.reversible; }));
    EXPECT_EQ(countWithStatus(allHistory(app), HistoryStatus::undone), reversible - reported);
}

// GoogleTest allows only letters, digits and underscores in these names, and they must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Chains, ChainUndoTest, ::testing::ValuesIn(chainUndoCases),
    [](const ::testing::TestParamInfo<ChainUndoCase>& info) { return info.param.name; });

// Paths have to pass through the rules, the database, the history and the undo byte for byte. A
// conversion that assumes UTF-8 or reads markup would change them, and the file would no longer be
// found.
TEST_F(AppModelTest, NamesThatAreMarkupOrNotUtf8TravelUnchanged)
{
    // A slash cannot be part of a name, so the folder is "b>" in "<b>x<".
    const auto folder = tmp / "<b>x</b>";
    // A hex escape takes in as many hex digits as follow it. The dot ends it here, and so does the
    // hyphen in the renamed form.
    const std::string odd = "caf\xe9.pdf"; // Latin-1, not UTF-8
    ::mkdir((tmp / "<b>x<").c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    writeFile(folder + "/" + odd, "odd");
    auto& app = start();
    watch(folder, { renamePdfs() });
    ASSERT_EQ(app.folders().size(), 1u);
    EXPECT_EQ(app.folders()[0].path, folder);

    app.runNow();
    ASSERT_TRUE(runFinished(app));
    const std::string renamed = "caf\xe9-x.pdf";
    ASSERT_TRUE(std::filesystem::exists(folder + "/" + renamed));
    ASSERT_EQ(app.history().size(), 1u);
    EXPECT_EQ(app.history()[0].originalPath, folder + "/" + odd);
    EXPECT_EQ(app.history()[0].resultPath, folder + "/" + renamed);

    app.undo(app.history()[0]);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(folder + "/" + odd); }));
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + renamed));

    // Re-adding it names it as it is.
    app.addFolder(folder + "/");
    // The trailing slash must not make it a different folder. The name shown is the last part of
    // the path, set between Unicode isolate marks so that its characters cannot disturb the
    // direction of the text around it.
    EXPECT_EQ(app.errorMessage(),
        "\"\u2068"
        "b>\u2069\" is already in your watched folders.");
}

// --- a store that can no longer be written ---

// How the application's own connection comes to refuse writes. The full disk
// under the data folder is stood in for by triggers that fail with SQLite's
// own words once some history is stored, so that the items before the fault
// keep theirs; a store that may only be read is refused by SQLite itself.
struct StoreFault {
    // breakStore is SQL run on the model's connection, and reason is the text that must then reach
    // the user word for word.
    std::string name;
    std::string breakStore;
    std::string reason;
    // The setting that keeps watching paused is refused too.
    bool pauseNotSaved = false;
};

void PrintTo(const StoreFault& fault, std::ostream* out)
{
    *out << fault.name;
}

// The insert trigger lets three rows in and refuses the fourth. The update trigger lets one row
// become undone and refuses the next. Both guard only action_history, so the paused setting can
// still be saved.
const StoreFault diskFull { "DiskFull",
    "CREATE TRIGGER full_insert BEFORE INSERT ON action_history"
    " WHEN (SELECT count(*) FROM action_history) >= 3"
    " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
    "CREATE TRIGGER full_update BEFORE UPDATE ON action_history"
    " WHEN (SELECT count(*) FROM action_history WHERE status = 'undone') >= 1"
    " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
    "database or disk is full" };
const StoreFault readOnly { "ReadOnly", "PRAGMA query_only = ON", "attempt to write a readonly database", true };

// Refused folder and rule changes show this text alone, with no sentence around it and no full
// stop.
const std::string readOnlyReason = "attempt to write a readonly database";

// What the user learns when the pause that follows cannot be stored.
std::string pauseNotSavedText(const std::string& reason)
{
    return "Mirabo could not save that watching is paused: " + reason
        + ". Watching stays paused until Mirabo quits, but the next start may not remember it.";
}

std::size_t entriesIn(const std::string& folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

class StoreFaultTest : public AppModelTest, public ::testing::WithParamInterface<StoreFault> {
protected:
    // Call it only after watch(): the folder and the rules could no longer be stored once the
    // read-only fault is in force.
    void breakStore()
    {
        model->db().withLock([](Database& db) { db.connection().exec(GetParam().breakStore); });
    }

    void writePdfs(int count)
    {
        for (int i = 0; i < count; ++i)
            writeFile(tmp / ("In/f" + std::to_string(i) + ".pdf"), "x");
    }
};

// Every change on disk has its row, stored or kept in the journal until the
// store takes it; nothing after the refusal was touched; the user is told why.
TEST_P(StoreFaultTest, RunNowStopsAtTheFirstItemItCannotRecord)
{
    writePdfs(20);
    auto& app = startWatching();
    watch(tmp / "In", { movePdfsTo(tmp / "Out") });
    breakStore();

    app.runNow();
    ASSERT_TRUE(runFinished(app));
    EXPECT_TRUE(app.paused()) << "the watcher would store its runs in the same store";
    // Measured and not fixed, because the faults strike at different points: read-only refuses the
    // very first row, the trigger only the fourth. The checks below hold for either count.
    const auto moved = entriesIn(tmp / "Out");
    // Listed whether stored or still waiting in the journal for a store
    // that refuses them: those are stored at the next start.
    EXPECT_EQ(moved, allHistory(app).size());
    EXPECT_EQ(entriesIn(tmp / "In"), 20 - moved);
    ASSERT_TRUE(app.runNowMessage());
    EXPECT_EQ(app.runNowMessage()->text,
        QString::fromStdString("Run stopped — " + std::to_string(moved) + (moved == 1 ? " action" : " actions")
            + " applied"));
    EXPECT_TRUE(app.runNowMessage()->hasFailures);
    EXPECT_EQ(app.alertTitle(), "Run Now stopped");
    // When the pause cannot be stored either, its text follows after a blank line. The alert for
    // automatic runs joins the same two texts with a single line break.
    EXPECT_EQ(app.errorMessage(),
        QString::fromStdString("The history could not be saved: " + GetParam().reason
            + ". Mirabo stopped so that every change it makes can be undone."
            + (GetParam().pauseNotSaved ? "\n\n" + pauseNotSavedText(GetParam().reason) : "")));
}

TEST_P(StoreFaultTest, WatchingPausesAtTheFirstRunItCannotRecord)
{
    auto& app = startWatching();
    watch(tmp / "In", { movePdfsTo(tmp / "Out") });
    breakStore();

    // Written after the fault is in place, so that the automatic runs themselves are the first to
    // meet it.
    writePdfs(10);
    ASSERT_TRUE(waitUntil([&] { return app.paused(); }));
    // Well past the settle interval: whatever was still queued has had its
    // chance to run.
    spinFor(500ms);
    const auto moved = entriesIn(tmp / "Out");
    // Listed whether stored or still waiting in the journal for a store
    // that refuses them: those are stored at the next start.
    EXPECT_EQ(moved, allHistory(app).size());
    EXPECT_EQ(entriesIn(tmp / "In"), 10 - moved);
    // The alert is held back for a while before it is shown, so the delays must be advanced even
    // though watching has already paused.
    delays.advance(5s);
    EXPECT_EQ(app.alertTitle(), "Watching problem");
    EXPECT_EQ(app.errorMessage(),
        QString::fromStdString("The history of an automatic run could not be saved: " + GetParam().reason
            + ". Mirabo paused watching so that every change it makes can be undone."
            + (GetParam().pauseNotSaved ? "\n" + pauseNotSavedText(GetParam().reason) : "")));
}

// The run finishes before the store is broken, so all five rows exist and only marking them as
// undone can fail.
TEST_P(StoreFaultTest, UndoStopsAtTheFirstRowItCannotMark)
{
    writePdfs(5);
    auto& app = start();
    watch(tmp / "In", { movePdfsTo(tmp / "Out") });
    app.runNow();
    ASSERT_TRUE(runFinished(app));
    const auto rows = allHistory(app);
    ASSERT_EQ(rows.size(), 5u);
    breakStore();

    app.undoBatch(rows[0].batchId);
    ASSERT_TRUE(waitUntil([&] { return app.errorMessage().has_value(); }));
    const auto putBack = entriesIn(tmp / "In");
    // A file is put back first and its row marked afterwards, so the one that stops the undo is
    // back while its row still reads applied. With the trigger that makes two files back and one
    // row undone; read-only, one file and none.
    EXPECT_EQ(putBack, countWithStatus(allHistory(app), HistoryStatus::undone) + 1);
    EXPECT_EQ(entriesIn(tmp / "Out"), 5 - putBack);
    EXPECT_EQ(app.alertTitle(), "Error");
    EXPECT_EQ(app.errorMessage(),
        QString::fromStdString("The history could not be saved: " + GetParam().reason
            + ". Mirabo stopped so that every change it makes can be undone."));

    // One action undone on its own: the file is back, and the user learns
    // that its row still reads applied.
    app.setErrorMessage(std::nullopt);
    // Looks for a file still in Out, which rules out the one already put back without its mark.
    // The entries date from before the undo and still read applied, as undo() requires.
    const auto stillApplied = std::find_if(rows.begin(), rows.end(),
        [&](const HistoryEntry& row) { return std::filesystem::exists(row.resultPath); });
    ASSERT_NE(stillApplied, rows.end());
    app.undo(*stillApplied);
    ASSERT_TRUE(waitUntil([&] { return app.errorMessage().has_value(); }));
    EXPECT_TRUE(std::filesystem::exists(stillApplied->originalPath));
    EXPECT_EQ(app.errorMessage(),
        QString::fromStdString(
            "The file was put back, but the history could not be saved: " + GetParam().reason + "."));
}

INSTANTIATE_TEST_SUITE_P(Faults, StoreFaultTest, ::testing::Values(diskFull, readOnly),
    [](const ::testing::TestParamInfo<StoreFault>& info) { return info.param.name; });

// --- store failures shown, never taken for an empty answer or a success ---

// A store that refuses one read or every write, on the model's own
// connection; what the user is told; and what must stay as it was.
struct FailureCase {
    // act triggers the failure, title and message are what the alert must show, and unchanged adds
    // checks beyond the folder and rule lists, which the test compares for each case.
    std::string name;
    std::string breakStore;
    std::function<void(AppModel&)> act;
    QString title;
    std::string message;
    std::function<void(AppModel&)> unchanged;
};

void PrintTo(const FailureCase& failure, std::ostream* out)
{
    *out << failure.name;
}

// Renaming a table makes each later query on it fail with "no such table", so a single read can be
// broken while the rest of the store goes on working.
const char* const rulesGone = "ALTER TABLE rules RENAME TO rules_moved";
const char* const foldersGone = "ALTER TABLE watched_folders RENAME TO watched_folders_moved";
const char* const historyGone = "ALTER TABLE action_history RENAME TO action_history_moved";
const char* const writesRefused = "PRAGMA query_only = ON";
const std::string rulesUnread = "The rules could not be read: no such table: rules.";

// Reads the model's list in memory and not the store, so it still works once the table is gone,
// and shows whether a failed reload emptied the list.
std::vector<std::string> folderIds(AppModel& app)
{
    std::vector<std::string> ids;
    for (const auto& folder : app.folders())
        ids.push_back(folder.id);
    return ids;
}

std::vector<std::string> ruleIds(AppModel& app)
{
    std::vector<std::string> ids;
    for (const auto& rule : app.rules())
        ids.push_back(rule.id);
    return ids;
}

// With two different ids the reversed list is sure to differ from the current one, so a reorder
// that took effect in spite of the refusal would be seen.
std::vector<std::string> reversed(std::vector<std::string> ids)
{
    std::reverse(ids.begin(), ids.end());
    return ids;
}

// The two folders are still listed, the first first and watched, with its
// two rules.
void foldersAndRulesAsBefore(AppModel& app)
{
    // Stops this helper before it indexes the list. A fatal assertion leaves only the function it
    // stands in, not the calling test.
    ASSERT_EQ(app.folders().size(), 2u);
    EXPECT_TRUE(app.folders()[0].enabled);
    EXPECT_EQ(app.watchState(app.folders()[0]), AppModel::WatchState::watching);
    EXPECT_EQ(app.rules().size(), 2u);
}

class StoreFailureTest : public AppModelTest, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(StoreFailureTest, IsShownWithTheStoresReasonAndChangesNothing)
{
    auto& app = startWatching();
    ::mkdir((tmp / "Two").c_str(), 0755);
    watch(tmp / "In", { movePdfsTo(tmp / "Out"), renamePdfs() });
    watch(tmp / "Two");
    // Listing the second folder must not move the selection: Run Now, Dry Run and the rule list
    // all act on In, the folder that has rules.
    ASSERT_EQ(app.selectedFolder()->path, tmp / "In");
    // Both lists are taken before the fault, as they are what the model has to keep showing when a
    // reload or a change fails.
    const auto foldersBefore = folderIds(app);
    const auto rulesBefore = ruleIds(app);
    app.db().withLock([](Database& db) { db.connection().exec(GetParam().breakStore); });

    GetParam().act(app);
    ASSERT_TRUE(waitUntil([&] { return app.errorMessage().has_value(); }, 5s)) << "nothing was shown";
    EXPECT_EQ(app.alertTitle(), GetParam().title);
    EXPECT_EQ(app.errorMessage(), QString::fromStdString(GetParam().message));
    EXPECT_EQ(folderIds(app), foldersBefore);
    EXPECT_EQ(ruleIds(app), rulesBefore);
    GetParam().unchanged(app);
}

INSTANTIATE_TEST_SUITE_P(Failures, StoreFailureTest,
    ::testing::Values(
        FailureCase { "RunNowCannotReadTheRules", rulesGone, [](AppModel& app) { app.runNow(); }, "Run Now failed",
            rulesUnread,
            [](AppModel& app) {
                EXPECT_FALSE(app.runNowMessage()) << "no \"no enabled rules\" banner";
                // A failed read of the rules must also leave no run marked as going on, or the
                // user would be told of a run that never ends.
                EXPECT_FALSE(app.isRunningNow());
            } },
        FailureCase { "DryRunCannotReadTheRules", rulesGone, [](AppModel& app) { app.preview(); }, "Dry Run failed",
            rulesUnread, [](AppModel& app) { EXPECT_FALSE(app.previewResult()) << "no empty result"; } },
        FailureCase { "RuleListCannotBeRead", rulesGone, [](AppModel& app) { app.reloadRules(); }, "Error",
            rulesUnread, foldersAndRulesAsBefore },
        FailureCase { "FoldersCannotBeRead", foldersGone, [](AppModel& app) { app.reloadFolders(); }, "Error",
            "The watched folders could not be read: no such table: watched_folders.", foldersAndRulesAsBefore },
        FailureCase { "FolderRemovalRefused", writesRefused,
            [](AppModel& app) { app.removeFolder(app.folders()[0]); }, "Error", readOnlyReason,
            foldersAndRulesAsBefore },
        FailureCase { "FolderSwitchRefused", writesRefused,
            [](AppModel& app) { app.toggleFolder(app.folders()[0], false); }, "Error", readOnlyReason,
            foldersAndRulesAsBefore },
        FailureCase { "FolderReorderRefused", writesRefused,
            [](AppModel& app) { app.reorderFolders(reversed(folderIds(app))); }, "Error", readOnlyReason,
            foldersAndRulesAsBefore },
        FailureCase { "RuleDeletionRefused", writesRefused, [](AppModel& app) { app.deleteRule(app.rules()[0]); },
            "Error", readOnlyReason, foldersAndRulesAsBefore },
        FailureCase { "RuleReorderRefused", writesRefused,
            [](AppModel& app) { app.reorderRules(reversed(ruleIds(app))); }, "Error", readOnlyReason,
            foldersAndRulesAsBefore },
        FailureCase { "PauseNotSaved", writesRefused, [](AppModel& app) { app.togglePaused(); }, "Error",
            pauseNotSavedText(readOnlyReason),
            [](AppModel& app) {
                EXPECT_TRUE(app.paused()) << "kept in memory";
                // Pausing takes effect even when it cannot be saved, whereas refused folder and
                // rule changes leave everything as it was. This case therefore needs checks of its
                // own instead of foldersAndRulesAsBefore.
                EXPECT_EQ(app.watchState(app.folders()[0]), AppModel::WatchState::notWatched);
            } },
        FailureCase { "RunCountsCannotBeRead", historyGone, [](AppModel& app) { app.reloadRuleRunStats(); },
            "Error", "The run counts could not be read: no such table: action_history.",
            [](AppModel& app) { EXPECT_TRUE(app.ruleRunStats().empty()); } }),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

} // namespace
} // namespace mirabo::test
