/*
 * Checks when an action from the history may be undone, and the banner that sums up a run.
 * UndoChecker::evaluate is tried on entries made by real engine runs or by recordOf(), after the
 * files have been changed behind the history's back. The tests of colliding targets and of earlier
 * entries work on made-up paths and need no files, because they reason over a batch's undo
 * records, whose order matters. Cases that touch the disk each build a new watched folder, so
 * nothing carries over between them.
 */
#include "engine/UndoSafety.h"

#include "actions/Undo.h"
#include "engine/RuleEngine.h"
#include "engine/RuleFixtures.h"
#include "engine/RunSummary.h"
#include "engine/TreeFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <functional>
#include <ostream>

namespace mirabo {

// Lets GoogleTest show a verdict in failure messages. It has to stand in the namespace of
// UndoSafety, outside the unnamed one, to be found by argument-dependent lookup. The reason is
// read only for an unsafe verdict.
void PrintTo(const UndoSafety& safety, std::ostream* out)
{
    *out << (safety.isSafe() ? std::string("safe") : "unsafe: " + *safety.reason());
}

namespace {

using test::action;
using test::condition;
using test::makeDir;
using test::rule;
using test::writeFile;

using Folder = test::WatchedFolderFixture;

// Matches by kind and not by name, so the checker has to know what sort of file would be restored.
// The destination lies inside the watched folder.
Rule sortPDFs(const Folder& folder)
{
    return rule("Sort PDFs", { condition(ConditionKind::kind, Operator::is, "pdf") },
        { action(ActionKind::moveToFolder, { { "destination", folder.at("sorted") } }) });
}

// In/a.pdf moved to In/sorted/a.pdf by a real run, as the history keeps it.
HistoryEntry movedPDF(const Folder& folder)
{
    // Both the name and the first bytes are those of a PDF, so that the kind condition holds.
    writeFile(folder.at("a.pdf"), "%PDF-1.4");
    const auto result = RuleEngine::run(folder.at("a.pdf"), 0, { sortPDFs(folder) }, "B", folder.in);
    // An EXPECT, since ASSERT macros cannot be used in a function that returns a value. If there
    // is no row, at(0) below throws and the test still fails.
    EXPECT_EQ(result.history.size(), 1u);
    return result.history.at(0);
}

// Builds an entry without running the engine, for undo kinds and states that a run would not
// easily give. It records no file identity, so a case that needs one fills it in afterwards.
HistoryEntry recordOf(Undo undo, const std::string& resultPath)
{
    HistoryEntry entry;
    entry.id = "E";
    entry.undo = undo.toJSON();
    entry.reversible = undo.isReversible();
    entry.resultPath = resultPath;
    entry.originalPath = resultPath;
    return entry;
}

// The new name still matches the rule: a.pdf becomes a-x.pdf and is still a PDF. A file put back
// under its old name would therefore be renamed again.
std::vector<Rule> suffixRules()
{
    return { rule("Suffix", { condition(ConditionKind::kind, Operator::is, "pdf") },
        { action(ActionKind::rename, { { "pattern", "{name}-x" } }) }) };
}

// `destination` is relative to the watched folder. With "skip", whether the rule acts depends on
// what stands at the target, and that is what the cases using it vary.
std::vector<Rule> skippingRules(const Folder& folder, const std::string& destination)
{
    return { rule("Skip taken", { condition(ConditionKind::kind, Operator::is, "pdf") },
        { action(ActionKind::moveToFolder, { { "destination", folder.at(destination) }, { "on_conflict", "skip" } }) }) };
}

void replaceWithNewFile(const std::string& path)
{
    // Written beside it first, so the new file cannot reuse the old inode.
    writeFile(path + ".new", "another file");
    // rename() replaces what stands at `path` in one step, and the file now there is the one
    // written beside it, with its own inode.
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

TEST(UndoChecker, EvaluatesTheRecordAgainstTheFileSystemAndTheRules)
{
    // The refusal names the rule, so that the user can be offered to turn
    // it off.
    const auto reprocessedBy = [](const std::string& name) {
        // The id follows the pattern of test::rule(), because the verdict identifies the rule by
        // id and name.
        return UndoSafety::reprocessedBy(
            { "id-" + name, name }, "The rule \"" + name + "\" would immediately reprocess this file once it's restored.");
    };
    struct Case {
        std::string name;
        // Prepares the folder and returns the entry to undo.
        std::function<HistoryEntry(Folder&)> setUp;
        // A function and not a list, because destinations contain the path of a folder that exists
        // only once the case runs.
        std::function<std::vector<Rule>(const Folder&)> rules;
        // "<In>" in a reason stands for the watched folder's path.
        UndoSafety expected;
    };
    // Used with movedPDF, this is the rule that made the move in the first place.
    const auto sortRules = [](const Folder& folder) { return std::vector<Rule> { sortPDFs(folder) }; };
    const auto noRules = [](const Folder&) { return std::vector<Rule> {}; };
    const Case cases[] {
        { "moved file replaced by another of the same name",
            [](Folder& folder) {
                // The run recorded the identity of the moved file, so a file of the same name at
                // the same place is still recognised as another one.
                auto entry = movedPDF(folder);
                replaceWithNewFile(folder.at("sorted/a.pdf"));
                return entry;
            },
            noRules, UndoSafety::unsafe("The file at this location is no longer the same file Mirabo moved.") },
        { "replaced file without a recorded identity",
            [](Folder& folder) {
                auto entry = movedPDF(folder);
                replaceWithNewFile(folder.at("sorted/a.pdf"));
                // Half an identity is not enough to compare. The replaced file then cannot be told
                // from the moved one, and the verdict is safe.
                entry.resultVolumeId.reset();
                return entry;
            },
            noRules, UndoSafety::safe() },
        // Nothing stands at In/a.pdf until the undo: the rule must be asked
        // about the file it will put there.
        { "move a kind rule would make again", movedPDF, sortRules, reprocessedBy("Sort PDFs") },
        { "move no rule would make again", movedPDF,
            [](const Folder& folder) {
                // Has the same destination as the rule that moved the file but asks for images, so
                // the restored PDF would stay where it is put.
                return std::vector<Rule> { rule("Images", { condition(ConditionKind::kind, Operator::is, "image") },
                    { action(ActionKind::moveToFolder, { { "destination", folder.at("sorted") } }) }) };
            },
            UndoSafety::safe() },
        { "matching rule whose only action would be skipped", movedPDF,
            [](const Folder&) {
                // The pattern gives the file the name it already has. The rule matches but would
                // change nothing, so it is no reason to refuse.
                return std::vector<Rule> { rule("Same name", { condition(ConditionKind::kind, Operator::is, "pdf") },
                    { action(ActionKind::rename, { { "pattern", "{name}" } }) }) };
            },
            UndoSafety::safe() },
        { "copy whose copy exists, with a rule that would copy again",
            [](Folder& folder) {
                // The original is still in the watched folder and the rule matches it, yet the
                // undo is allowed: undoing a copy puts no file back for a rule to pick up.
                writeFile(folder.at("a.pdf"), "%PDF-1.4");
                makeDir(folder.at("copies"));
                writeFile(folder.at("copies/a.pdf"), "%PDF-1.4");
                return recordOf(Undo::Copy { folder.at("copies/a.pdf") }, folder.at("copies/a.pdf"));
            },
            [](const Folder& folder) {
                return std::vector<Rule> { rule("Copy PDFs", { condition(ConditionKind::kind, Operator::is, "pdf") },
                    { action(ActionKind::copyToFolder, { { "destination", folder.at("copies") } }) }) };
            },
            UndoSafety::safe() },
        // The file stays in the folder under its new name; put back, it
        // would be renamed again at once.
        { "rename a suffix rule would make again",
            [](Folder& folder) {
                writeFile(folder.at("a.pdf"), "%PDF-1.4");
                // A real run records the rename, so the entry carries the undo and the identity
                // the engine itself would store.
                const auto result = RuleEngine::run(folder.at("a.pdf"), 0, suffixRules(), "B", folder.in);
                EXPECT_EQ(result.history.at(0).resultPath, folder.at("a-x.pdf"));
                return result.history.at(0);
            },
            [](const Folder&) { return suffixRules(); },
            reprocessedBy("Suffix") },
        // "Skip" finds the moved file itself at the target, which the undo
        // frees.
        { "move a skipping rule would make again",
            [](Folder& folder) {
                writeFile(folder.at("a.pdf"), "%PDF-1.4");
                // After this run sorted/a.pdf is occupied, but by the very file the undo would
                // take back. Judged by the folder as it stands, the rule would skip; judged by the
                // folder after the undo, it would move the file again.
                const auto result = RuleEngine::run(folder.at("a.pdf"), 0, skippingRules(folder, "sorted"), "B", folder.in);
                return result.history.at(0);
            },
            [](const Folder& folder) { return skippingRules(folder, "sorted"); },
            reprocessedBy("Skip taken") },
        { "move a skipping rule would still skip for another file",
            [](Folder& folder) {
                // The file was moved to sorted/, but the rule asked about it later sends PDFs to
                // other/. The a.pdf there is a different file that the undo does not remove, so
                // the rule would still skip.
                auto entry = movedPDF(folder);
                makeDir(folder.at("other"));
                writeFile(folder.at("other/a.pdf"), "another file");
                return entry;
            },
            [](const Folder& folder) { return skippingRules(folder, "other"); }, UndoSafety::safe() },
        { "copy replaced by another file since",
            [](Folder& folder) {
                makeDir(folder.at("copies"));
                const auto copy = folder.at("copies/a.pdf");
                writeFile(copy, "%PDF-1.4");
                auto entry = recordOf(Undo::Copy { copy }, copy);
                struct stat info { };
                // The identity is taken before the file is replaced. Read afterwards, it would be
                // that of the new file, and the replacement would go unnoticed.
                EXPECT_EQ(::stat(copy.c_str(), &info), 0);
                entry.resultVolumeId = static_cast<int64_t>(info.st_dev);
                entry.resultFileId = static_cast<int64_t>(info.st_ino);
                replaceWithNewFile(copy);
                return entry;
            },
            noRules, UndoSafety::unsafe("The file at this location is no longer the same file Mirabo copied.") },
        { "copy that is gone",
            [](Folder& folder) { return recordOf(Undo::Copy { folder.at("gone.pdf") }, folder.at("gone.pdf")); },
            noRules, UndoSafety::unsafe("The copy Mirabo created no longer exists at <In>/gone.pdf.") },
        { "moved file deleted since",
            [](Folder& folder) {
                auto entry = movedPDF(folder);
                // Deletes the file at the place it was moved to, so there is nothing left to bring
                // back.
                std::remove(folder.at("sorted/a.pdf").c_str());
                return entry;
            },
            noRules, UndoSafety::unsafe("The file Mirabo moved no longer exists at <In>/sorted/a.pdf.") },
        { "original place taken again",
            [](Folder& folder) {
                auto entry = movedPDF(folder);
                // An undo must not overwrite what has since appeared at the original path, even
                // with the moved file still in place.
                writeFile(folder.at("a.pdf"), "new");
                return entry;
            },
            noRules, UndoSafety::unsafe("A file already exists at the original location.") },
        { "permanent delete", [](Folder& folder) { return recordOf(Undo::none(), folder.at("a.pdf")); }, noRules,
            UndoSafety::unsafe("This action cannot be undone.") },
        { "already undone",
            [](Folder& folder) {
                auto entry = movedPDF(folder);
                // On disk everything is ready for an undo; only the status stands against it.
                entry.status = HistoryStatus::undone;
                return entry;
            },
            noRules, UndoSafety::unsafe("This action is not currently applied.") },
        { "tagged file moved away",
            [](Folder& folder) {
                // No file is created at t.pdf, so the recorded path leads nowhere.
                return recordOf(Undo::AddTags { folder.at("t.pdf"), { "x" } }, folder.at("t.pdf"));
            },
            noRules, UndoSafety::unsafe("The file no longer exists at its expected location (<In>/t.pdf).") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since the cases reuse names such as a.pdf and sorted/.
        Folder folder;
        const auto entry = c.setUp(folder);
        auto expected = c.expected;
        // Only plain refusals have the path filled in. Rebuilding a verdict that names a rule with
        // unsafe() would lose the rule, and its text contains no path.
        if (auto reason = expected.reason(); reason && !expected.reprocessingRule()) {
            // The 4 in the replacement is the length of "<In>", and only the first occurrence is
            // replaced.
            if (const auto at = reason->find("<In>"); at != std::string::npos)
                expected = UndoSafety::unsafe(reason->replace(at, 4, folder.in));
        }
        EXPECT_EQ(UndoChecker::evaluate(entry, c.rules(folder), folder.in), expected);
    }
}

TEST(UndoChecker, WithoutAFolderNoRuleIsAsked)
{
    Folder folder;
    const auto entry = movedPDF(folder);
    // The same entry and rule are refused above when the watched folder is given. Without one, the
    // rule is not held against the undo.
    EXPECT_EQ(UndoChecker::evaluate(entry, { sortPDFs(folder) }, std::nullopt), UndoSafety::safe());
    // Nothing was moved back by asking.
    EXPECT_TRUE(::access(folder.at("sorted/a.pdf").c_str(), F_OK) == 0);
}

TEST(UndoChecker, RestoreTargetsCollideUnderCanonicalEquivalence)
{
    // All the entries share the result path "/x", so a collision can come only from where their
    // undos would put a file.
    auto entry = [](std::string id, Undo undo) {
        auto made = recordOf(std::move(undo), "/x");
        made.id = std::move(id);
        return made;
    };
    // The first two original paths spell one name in two ways, as a single accented character and
    // as a letter followed by its accent, so both would be restored to one place. The copy has
    // that path as well but is not restored to it, and so does not collide.
    const std::vector<HistoryEntry> entries {
        entry("composed", Undo::Move { "/In/caf\xC3\xA9.pdf", "/Out/1.pdf" }),
        entry("decomposed", Undo::Move { "/In/cafe\xCC\x81.pdf", "/Out/2.pdf" }),
        entry("copy", Undo::Copy { "/In/caf\xC3\xA9.pdf" }),
        entry("tags elsewhere", Undo::AddTags { "/In/other.pdf", { "x" } }),
        entry("none", Undo::none()),
    };
    EXPECT_EQ(UndoChecker::collidingRestoreTargets(entries), (std::set<std::string> { "composed", "decomposed" }));
}

// A batch's entries, oldest first, as records with the identity each left
// at its result (volume 1, a file number), or none.
struct Step {
    std::string id;
    Undo undo;
    // Without a number the entry has no identity at all, and the file can be followed only through
    // the paths of the batch.
    std::optional<int64_t> fileId = std::nullopt;
};

// Keeps the order of the steps, which says which file stood at a path at a given time.
std::vector<HistoryEntry> batchOf(const std::vector<Step>& steps)
{
    std::vector<HistoryEntry> entries;
    for (const auto& step : steps) {
        auto entry = recordOf(step.undo, "/x");
        entry.id = step.id;
        if (step.fileId) {
            // The volume is the same for every step, so the file numbers alone decide whether two
            // identities are equal.
            entry.resultVolumeId = 1;
            entry.resultFileId = step.fileId;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

TEST(UndoChecker, OneFilesChainOfActionsIsNotACollision)
{
    // Two spellings of one name. The last two cases use them to show that spelling alone does not
    // decide whether entries belong to one file.
    const std::string composed = "/In/caf\xC3\xA9.pdf";
    const std::string decomposed = "/In/cafe\xCC\x81.pdf";
    using Ids = std::set<std::string>;
    struct Case {
        std::string name;
        std::vector<Step> batch;
        // The ids of the entries whose restore targets clash; empty when the batch follows each
        // file without conflict.
        Ids colliding;
    };
    // Entries may share a restore target when they concern one file. A tag on /In/a and a move
    // from /In/a both lead back there, but it is the same file, so nothing collides. If a move
    // first empties /In/a and a second file from /In/b is moved in and on to /Out/b, then "first"
    // and "on" would put two files at /In/a and collide, while "in" leads back to /In/b and does
    // not.
    const Case cases[] {
        { "tag, then move away",
            { { "tag", Undo::AddTags { "/In/a", { "x" } } }, { "move", Undo::Move { "/In/a", "/Out/a" } } }, {} },
        { "colour, move, move",
            { { "colour", Undo::Color { "/In/a", "" } }, { "move", Undo::Move { "/In/a", "/Y/a" } },
                { "again", Undo::Move { "/Y/a", "/Z/a" } } },
            {} },
        { "move, then tag",
            { { "move", Undo::Move { "/In/a", "/Out/a" } }, { "tag", Undo::AddTags { "/Out/a", { "x" } } } }, {} },
        { "rename, then move",
            { { "rename", Undo::Move { "/In/a", "/In/b" } }, { "move", Undo::Move { "/In/b", "/Out/b" } } }, {} },
        { "tags removed and added, then moved, with identities",
            { { "remove", Undo::RemoveTags { "/In/a", { "y" } }, 7 }, { "add", Undo::AddTags { "/In/a", { "x" } }, 7 },
                { "move", Undo::Move { "/In/a", "/Out/a" }, 7 } },
            {} },
        // Across file systems the moved file is a new one.
        { "tag, move to another volume, tag",
            { { "tag", Undo::AddTags { "/In/a", { "x" } }, 7 }, { "move", Undo::Move { "/In/a", "/Out/a" }, 9 },
                { "again", Undo::AddTags { "/Out/a", { "y" } }, 9 } },
            {} },
        { "three moves, two from one place",
            { { "one", Undo::Move { "/In/same", "/Out/one" } }, { "two", Undo::Move { "/In/same", "/Out/two" } },
                { "three", Undo::Move { "/In/three", "/Out/three" } } },
            { "one", "two" } },
        // Once the first file has left, what stands at its place came from
        // outside the batch.
        { "tag and move away, then another file there tagged",
            { { "tag", Undo::AddTags { "/In/a", { "x" } } }, { "move", Undo::Move { "/In/a", "/Out/a" } },
                { "other", Undo::AddTags { "/In/a", { "x" } } } },
            { "tag", "move", "other" } },
        { "a file moved into a place another left, then on",
            { { "first", Undo::Move { "/In/a", "/Out/a" } }, { "in", Undo::Move { "/In/b", "/In/a" } },
                { "on", Undo::Move { "/In/a", "/Out/b" } } },
            { "first", "on" } },
        { "tags at one place on two files, told by identity",
            { { "tag", Undo::AddTags { "/In/a", { "x" } }, 7 }, { "other", Undo::AddTags { "/In/a", { "y" } }, 8 } },
            { "tag", "other" } },
        { "tags at one place, without identities",
            { { "tag", Undo::AddTags { "/In/a", { "x" } } }, { "other", Undo::AddTags { "/In/a", { "y" } } } }, {} },
        // The copy is a file of its own: it comes from nowhere the batch
        // restores to.
        { "copy, then its tag and move",
            { { "copy", Undo::Copy { "/Out/c" }, 5 }, { "tag", Undo::AddTags { "/Out/c", { "x" } }, 5 },
                { "move", Undo::Move { "/Out/c", "/Out/d" }, 5 } },
            {} },
        { "copy to a place a moved file left",
            { { "move", Undo::Move { "/Out/c", "/Out/d" } }, { "copy", Undo::Copy { "/Out/c" } },
                { "tag", Undo::AddTags { "/Out/c", { "x" } } } },
            { "move", "tag" } },
        { "names that are canonically equivalent are one place, of one file",
            { { "tag", Undo::AddTags { composed, { "x" } } }, { "move", Undo::Move { composed, "/Out/1.pdf" } } }, {} },
        { "names that are canonically equivalent are one place, of two files",
            { { "tag", Undo::AddTags { composed, { "x" } } }, { "move", Undo::Move { decomposed, "/Out/1.pdf" } } },
            { "tag", "move" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UndoChecker::collidingRestoreTargets(batchOf(c.batch)), c.colliding);
    }
}

// When an undo puts a file back at a place under a new identity, the older
// entries of that file there are those back to the one that brought it.
TEST(UndoChecker, EarlierEntriesOfTheFileAtAPlace)
{
    // The numbers beside the entries are their indexes, which the calls below take as starting
    // points. Paths are reused on purpose: A holds one file up to entry 1 and another from entry 2
    // on.
    const std::vector<HistoryEntry> batch {
        recordOf(Undo::AddTags { "/A", { "x" } }, "/A"), // 0: another file, that leaves A next
        recordOf(Undo::Move { "/A", "/X" }, "/X"), // 1
        recordOf(Undo::Move { "/B", "/A" }, "/A"), // 2: this file comes to A
        recordOf(Undo::Color { "/A", "" }, "/A"), // 3
        recordOf(Undo::AddTags { "/Y", { "y" } }, "/Y"), // 4: a file elsewhere
        recordOf(Undo::RemoveTags { "/A", { "z" } }, "/A"), // 5
        recordOf(Undo::Move { "/A", "/C" }, "/C"), // 6: this file leaves A
        recordOf(Undo::Copy { "/D" }, "/D"), // 7: a copy made at D
        recordOf(Undo::AddTags { "/D", { "d" } }, "/D"), // 8
        recordOf(Undo::Move { "/D", "/E" }, "/E"), // 9
    };
    // Goes backwards from entry 6 and leaves that entry out. Entry 5 changed the file at A, 4
    // concerns Y and is passed over, 3 belongs to A, and 2 brought the file there, which ends the
    // search. Entries 1 and 0 are about the file that stood at A before.
    EXPECT_EQ(UndoChecker::earlierEntriesOfFileAt(batch, 6, "/A"), (std::vector<std::size_t> { 5, 3, 2 }));
    EXPECT_EQ(UndoChecker::earlierEntriesOfFileAt(batch, 3, "/A"), (std::vector<std::size_t> { 2 }));
    // No entry brought this file to A, so the search runs to the start of the batch.
    EXPECT_EQ(UndoChecker::earlierEntriesOfFileAt(batch, 1, "/A"), (std::vector<std::size_t> { 0 }));
    // The copy at 7 created the file at D, so it ends the search as a move into D would, and is
    // itself included.
    EXPECT_EQ(UndoChecker::earlierEntriesOfFileAt(batch, 9, "/D"), (std::vector<std::size_t> { 8, 7 }));
    // Entry 2 is the first to mention B, so there is nothing older to return.
    EXPECT_TRUE(UndoChecker::earlierEntriesOfFileAt(batch, 2, "/B").empty());
}

// A move whose undo put the file back but could not say so.
TEST(UndoChecker, AMoveWhoseFileIsBackIsUndoneAlready)
{
    struct Case {
        std::string name;
        // Changes the folder or the entry after the move, before the question is asked.
        std::function<void(const Folder&, HistoryEntry&)> after;
        bool undone;
    };
    // A plain rename within one folder tree keeps the inode, so the file at a.pdf is recognisably
    // the one that was moved, while the entry still says it is applied.
    const auto back = [](const Folder& folder) {
        ASSERT_EQ(std::rename(folder.at("sorted/a.pdf").c_str(), folder.at("a.pdf").c_str()), 0);
    };
    const Case cases[] {
        { "still where it was moved", [](const Folder&, HistoryEntry&) {}, false },
        { "back where it came from", [&](const Folder& folder, HistoryEntry&) { back(folder); }, true },
        { "another file where it came from",
            [](const Folder& folder, HistoryEntry&) {
                // Made first, so that it cannot take the moved file's number.
                writeFile(folder.at("a.pdf"), "another");
                // Now the original place is taken and the new one empty, as after an undo, but the
                // identity at a.pdf is not the recorded one.
                std::remove(folder.at("sorted/a.pdf").c_str());
            },
            false },
        { "back, and something new where it went",
            [&](const Folder& folder, HistoryEntry&) {
                back(folder);
                // The moved file is back, but its former target is occupied again. Both places
                // have to look as an undo leaves them, so the answer is no.
                writeFile(folder.at("sorted/a.pdf"), "new");
            },
            false },
        { "back, recorded without an identity",
            [&](const Folder& folder, HistoryEntry& entry) {
                back(folder);
                // Without the file number nothing proves that the file at a.pdf is the moved one,
                // so the entry is not taken as undone.
                entry.resultFileId.reset();
            },
            false },
        { "back, already marked",
            [&](const Folder& folder, HistoryEntry& entry) {
                back(folder);
                // The question is meant for entries still recorded as applied; one already marked
                // undone gives false.
                entry.status = HistoryStatus::undone;
            },
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        auto entry = movedPDF(folder);
        // The cases rest on the recorded identity. If the run had stored none, the one that resets
        // it would no longer differ from the plain "back" case.
        ASSERT_TRUE(entry.resultFileId);
        c.after(folder, entry);
        EXPECT_EQ(UndoChecker::isAlreadyUndone(entry), c.undone);
    }
}

TEST(RunSummary, CountsStatusesInTheirOrder)
{
    // Only the status is set, as the message is expected to depend on nothing else in a row.
    const auto rows = [](std::initializer_list<HistoryStatus> statuses) {
        std::vector<HistoryEntry> made;
        for (const auto status : statuses) {
            HistoryEntry row;
            row.status = status;
            made.push_back(row);
        }
        return made;
    };
    using enum HistoryStatus;
    struct Case {
        std::vector<HistoryEntry> rows;
        std::string banner;
    };
    // The counts come as applied, failed, skipped, awaiting confirmation, whatever the order of
    // the rows, and zero counts are left out. The word "action" stands only with the first count
    // shown and follows its number: three applied and two waiting give "3 actions applied, 2
    // awaiting confirmation". Undone rows are not counted, so a run with nothing else reads like
    // an empty one.
    const Case cases[] {
        { rows({ applied, failed, applied }), "Run complete — 2 actions applied, 1 failed" },
        { rows({ skipped }), "Run complete — 1 action skipped" },
        { rows({ needsConfirmation, applied, applied, needsConfirmation, applied }),
            "Run complete — 3 actions applied, 2 awaiting confirmation" },
        { rows({ needsConfirmation, skipped, failed, undone, applied }),
            "Run complete — 1 action applied, 1 failed, 1 skipped, 1 awaiting confirmation" },
        { rows({}), "Run complete — no matching files" },
        { rows({ undone, undone }), "Run complete — no matching files" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunSummary::message(c.rows), c.banner);
}

} // namespace
} // namespace mirabo
