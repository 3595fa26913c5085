/*
 * Runs a table of small folder trees and rule sets, each through a Dry Run and then a real run on
 * the same tree. A case builds its tree and its rules from the fixture's temporary folders, and
 * dryRunThenRunNow returns the planned rows, the recorded rows and a manifest of the folders from
 * before and after the Dry Run. The test then checks that the manifests match, that plan and
 * record agree, and that the plan equals the rows written in the case. The last check is needed
 * because the two runs could agree with each other and both be wrong. Many cases turn on a planned
 * state that differs from what is on disk while the Dry Run works.
 */
#include "actions/ZipWriter.h"
#include "conditions/FinderTags.h"
#include "engine/DryRunComparison.h"
#include "engine/RuleFixtures.h"
#include "engine/TreeFixtures.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// Chains of actions, and entries whose actions meet each other: Dry Run must
// plan exactly the rows Run Now then records, and touch nothing.
namespace mirabo {
namespace {

using test::action;
using test::condition;
using test::makeDir;
using test::rule;
using test::writeFile;

using K = ConditionKind;
using O = Operator;
using A = ActionKind;

// Leaves "on_conflict" out entirely when none is given, so the action falls back on its own
// default. The cases below that meet a taken name this way expect a numbered one, such as "a
// (1).txt".
JSONValue::Object to(const std::string& folder, const char* onConflict = nullptr)
{
    JSONValue::Object params { { "destination", folder } };
    if (onConflict)
        params.emplace("on_conflict", onConflict);
    return params;
}

// The table is built before any fixture exists, so a case can't hold real paths. The two functions
// receive the fixture once its folders are known, and the expected rows use tokens instead.
struct ChainCase {
    const char* name;
    // Called before `rules`, and before the first manifest is taken, so whatever it creates counts
    // as the starting state.
    std::function<void(const test::WatchedFolderFixture&)> tree;
    std::function<std::vector<Rule>(const test::WatchedFolderFixture&)> rules;
    // Walked entry (below In) -> the rows it gets, as test::describe writes
    // them, with <in>, <out> and <trash> for the folders.
    std::map<std::string, std::vector<std::string>> expected;
};

class DryRunChains : public ::testing::TestWithParam<ChainCase>, protected test::WatchedFolderFixture {
protected:
    // These initialisers read `tmp` from the fixture base, which is constructed before the members
    // of this class.
    std::string out = tmp / "Out";
    std::string trash = tmp / "home/.local/share/Trash/files";

    // Turns "<out>/X/a.pdf" into the path below this test's own temporary folder, so that it can
    // be compared with a described row.
    std::string filled(const std::string& text) const
    {
        return test::withTokens(text, { { "<in>", in }, { "<out>", out }, { "<trash>", trash } });
    }
};

TEST_P(DryRunChains, PlansWhatRunNowRecords)
{
    const auto& param = GetParam();
    // Created before the comparison starts, so that it belongs to the starting state. Subfolders
    // such as Out/X are left for the actions to make, and a Dry Run that made one would change the
    // manifest.
    makeDir(out);
    param.tree(*this);
    const auto rules = param.rules(*this);

    // The Trash folder itself is watched, not just its "files" folder, so anything added beside
    // "files" shows too. Where the Trash doesn't exist yet, its manifest entry reads "unreadable",
    // and creating it during the Dry Run would change that entry.
    const auto comparison = test::dryRunThenRunNow(in, rules, { in, out, tmp / "home/.local/share/Trash" });

    EXPECT_EQ(comparison.afterDryRun, comparison.before);
    // Once planned and recorded rows are known to agree, comparing only the planned ones with the
    // case's rows covers both runs.
    for (const auto& line : comparison.disagreements())
        ADD_FAILURE() << line;
    std::map<std::string, std::vector<std::string>> planned;
    for (const auto& [path, rows] : comparison.planned) {
        // Cuts the watched folder and the slash after it, so "<in>/sub/a.txt" becomes "sub/a.txt".
        // The key is created even when the entry has no rows, so a matched entry without actions
        // fails the comparison unless the case accounts for it.
        auto& lines = planned[path.substr(in.size() + 1)];
        for (const auto& row : rows)
            lines.push_back(test::describe(row));
    }
    std::map<std::string, std::vector<std::string>> expected;
    for (const auto& [entry, rows] : param.expected) {
        // An entry gets a key here only through its rows. Listing one with an empty row list
        // therefore expects nothing of it; entries that should get no rows are simply left out of
        // a case.
        for (const auto& row : rows)
            expected[entry].push_back(filled(row));
    }
    // Compares whole maps, so a row for an entry the case doesn't mention fails just as a missing
    // or reordered row does.
    EXPECT_EQ(planned, expected);
}

// a.txt is moved over sub/a.txt, which was listed after it: sub/a.txt is
// then another item and is not run.
ChainCase replacedByAnEarlierEntry(const char* name, Condition wanted)
{
    return { name,
        [](const auto& f) {
            writeFile(f.at("a.txt"), "first");
            makeDir(f.at("sub"));
            writeFile(f.at("sub/a.txt"), "second");
        },
        [wanted](const auto& f) {
            // `wanted` is captured by value because the lambda is called long after this function
            // has returned. The expected map names a.txt alone, so a row for sub/a.txt, whose path
            // now holds the moved file, would fail the case.
            return std::vector<Rule> { rule(
                "Down", { wanted }, { action(A::moveToFolder, to(f.at("sub"), "replace")) }) };
        },
        { { "a.txt", { "Down move_to_folder applied <in>/a.txt -> <in>/sub/a.txt" } } } };
}

const ChainCase chains[] = {
    { "MovedThenTaggedAndRenamedBySize", [](const auto& f) { writeFile(f.at("a.pdf"), "7 bytes"); },
        [](const auto& f) {
            // Each rule starts from the path the one before it left. R3 needs the size of a file
            // that, during the Dry Run, isn't yet at its planned path: the 7 bytes written above
            // give "7B", and the extension is kept, hence "7B a.pdf".
            return std::vector<Rule> {
                rule(
                    "R1", { condition(K::extension_, O::is, "pdf") }, { action(A::moveToFolder, to(f.tmp / "Out/X")) }),
                rule("R2", { condition(K::sizeBytes, O::greaterThan, "0") },
                    { action(A::addTag, { { "tags", JSONValue::Array { JSONValue("work") } } }) }),
                rule("R3", { condition(K::extension_, O::is, "pdf") },
                    { action(A::rename, { { "pattern", "{size} {name}" } }) }),
            };
        },
        { { "a.pdf",
            { "R1 move_to_folder applied <in>/a.pdf -> <out>/X/a.pdf",
                "R2 add_tag applied <out>/X/a.pdf -> <out>/X/a.pdf",
                "R3 rename applied <out>/X/a.pdf -> <out>/X/7B a.pdf" } } } },
    { "ArchiveMovedThenExpanded",
        [](const auto& f) {
            // Written beside the watched folder, not in it, so that the walk meets the archive and
            // not this file.
            writeFile(f.tmp / "inside.txt", "inside");
            zip::writeZipArchive(f.tmp / "inside.txt", f.at("b.zip"));
        },
        [](const auto& f) {
            // The expansion has to be planned for an archive that is still in the watched folder
            // while its planned place is Out. Its result lands beside the planned place.
            return std::vector<Rule> {
                rule("Zips", { condition(K::extension_, O::is, "zip") },
                    { action(A::moveToFolder, to(f.tmp / "Out"), 0), action(A::uncompress, {}, 1) }),
            };
        },
        { { "b.zip",
            { "Zips move_to_folder applied <in>/b.zip -> <out>/b.zip",
                "Zips uncompress applied <out>/b.zip -> <out>/inside.txt" } } } },
    { "FolderRenamedThenCompressed",
        [](const auto& f) {
            makeDir(f.at("trip"));
            writeFile(f.at("trip/photo.jpg"), "jpg");
        },
        [](const auto&) {
            // The dot in the new name must not be read as the start of an extension: the archive
            // is "Holiday 2024.v2.zip", not "Holiday 2024.zip". The photo doesn't match the folder
            // condition and gets no row.
            return std::vector<Rule> {
                rule("Folders", { condition(K::kind, O::is, "folder") },
                    { action(A::rename, { { "pattern", "Holiday 2024.v2" } }, 0), action(A::compress, {}, 1) }, 0),
            };
        },
        { { "trip",
            { "Folders rename applied <in>/trip -> <in>/Holiday 2024.v2",
                "Folders compress applied <in>/Holiday 2024.v2 -> <in>/Holiday 2024.v2.zip" } } } },
    { "CopiedThenMovedBesideTheCopy", [](const auto& f) { writeFile(f.at("a.txt"), "a"); },
        [](const auto& f) {
            // The copy takes "a.txt" in Out, so the move has to settle for "a (1).txt". During the
            // Dry Run that name is taken only in the plan, not on disk.
            return std::vector<Rule> {
                rule("Twice", {},
                    { action(A::copyToFolder, to(f.tmp / "Out"), 0), action(A::moveToFolder, to(f.tmp / "Out"), 1) },
                    0),
            };
        },
        { { "a.txt",
            { "Twice copy_to_folder applied <in>/a.txt -> <out>/a.txt",
                "Twice move_to_folder applied <in>/a.txt -> <out>/a (1).txt" } } } },
    { "MovedOutAndBackUnderSkip", [](const auto& f) { writeFile(f.at("a.txt"), "a"); },
        [](const auto& f) {
            // While the Dry Run works, a.txt still lies at its first place. The plan must treat
            // that name as freed by the first move, or "skip" would stop the way back.
            return std::vector<Rule> {
                rule("Out", {}, { action(A::moveToFolder, to(f.tmp / "Out")) }, 0),
                rule("Back", {}, { action(A::moveToFolder, to(f.in, "skip")) }),
            };
        },
        { { "a.txt",
            { "Out move_to_folder applied <in>/a.txt -> <out>/a.txt",
                "Back move_to_folder applied <out>/a.txt -> <in>/a.txt" } } } },
    { "ColourAndTagsAsEarlierRulesLeaveThem", [](const auto& f) { writeFile(f.at("a.txt"), "a"); },
        [](const auto&) {
            const JSONValue::Object work { { "tags", JSONValue::Array { JSONValue("work") } } };
            // On disk the file has neither label nor tag during the Dry Run, so conditions must
            // see what earlier rules would have set. "Red unless blue" then doesn't match and
            // leaves no row, while "Work again" matches on the new tag but has nothing to change.
            return std::vector<Rule> {
                rule("Blue", {}, { action(A::setColorLabel, { { "color", "blue" } }), action(A::addTag, work, 1) }),
                rule("Red unless blue", { condition(K::colorLabel, O::isNot, "blue") },
                    { action(A::setColorLabel, { { "color", "red" } }) }),
                rule("Work again", { condition(K::tags, O::is, "work") }, { action(A::addTag, work) }),
            };
        },
        { { "a.txt",
            { "Blue set_color_label applied <in>/a.txt -> <in>/a.txt", "Blue add_tag applied <in>/a.txt -> <in>/a.txt",
                "Work again add_tag skipped <in>/a.txt -> <in>/a.txt (Skipped because the action would not change "
                "this file.)" } } } },
    { "FolderMovedOrCopiedIntoItself",
        [](const auto& f) {
            makeDir(f.at("sub"));
            writeFile(f.at("sub/a b"), "x");
        },
        [](const auto& f) {
            // Both actions get a row: the failed copy doesn't keep the move from being tried. The
            // move's destination lies deeper and doesn't exist yet, so comparing it with the
            // folder's own path alone wouldn't be enough.
            return std::vector<Rule> {
                rule("Folders", { condition(K::kind, O::is, "folder") },
                    { action(A::copyToFolder, to(f.at("sub")), 0), action(A::moveToFolder, to(f.at("sub/inner")), 1) },
                    0),
            };
        },
        { { "sub",
            { "Folders copy_to_folder failed <in>/sub -> <in>/sub (A folder can't be copied into itself.)",
                "Folders move_to_folder failed <in>/sub -> <in>/sub (A folder can't be moved into itself.)" } } } },
    { "CopiedOntoItselfUnderReplace", [](const auto& f) { writeFile(f.at("a.txt"), "a"); },
        [](const auto& f) {
            // The destination resolves to the source file itself. Replacing would mean removing
            // the very item to be copied, so failure is expected instead of a skip or a numbered
            // copy.
            return std::vector<Rule> {
                rule("Replace", {}, { action(A::copyToFolder, to(f.in, "replace")) }, 0),
            };
        },
        { { "a.txt",
            { "Replace copy_to_folder failed <in>/a.txt -> <in>/a.txt (The item at the destination is this item "
              "itself or holds it, so it can't be replaced.)" } } } },
    { "LabelsOnALinkToNothing", [](const auto& f) { test::makeLink(f.at("missing"), f.at("link")); },
        [](const auto&) {
            // The link's target is never created, so there is no original to carry a tag or label.
            // Each action reports this with its own message.
            return std::vector<Rule> {
                rule("Label", {},
                    { action(A::addTag, { { "tags", JSONValue::Array { JSONValue("x") } } }),
                        action(A::setColorLabel, { { "color", "red" } }, 1) }),
            };
        },
        { { "link",
            { "Label add_tag failed <in>/link -> <in>/link (The original of this symbolic link is missing, so its "
              "tags can't be changed.)",
                "Label set_color_label failed <in>/link -> <in>/link (The original of this symbolic link is "
                "missing, so its color label can't be changed.)" } } } },
    { "TrashNamesAlreadyTaken",
        [](const auto& f) {
            writeFile(f.at("a.txt"), "a");
            makeDir(f.tmp / "home/.local/share/Trash");
            makeDir(f.tmp / "home/.local/share/Trash/files");
            // Takes the name a.txt in the Trash beforehand, which forces the numbered name "a
            // (1).txt".
            writeFile(f.tmp / "home/.local/share/Trash/files/a.txt", "trashed before");
        },
        [](const auto&) { return std::vector<Rule> { rule("Trash", {}, { action(A::moveToTrash) }) }; },
        { { "a.txt", { "Trash move_to_trash applied <in>/a.txt -> <trash>/a (1).txt" } } } },
    { "EntriesThatLeftWithTheirFolder",
        [](const auto& f) {
            makeDir(f.at("sub"));
            writeFile(f.at("sub/a b"), "x");
        },
        [](const auto& f) {
            // The rule has no conditions and would take "sub/a b" as well, but that item has
            // already left inside sub. It gets no row of its own.
            return std::vector<Rule> { rule("All", {}, { action(A::moveToFolder, to(f.tmp / "Out/X")) }) };
        },
        { { "sub", { "All move_to_folder applied <in>/sub -> <out>/X/sub" } } } },
    { "LaterEntriesMeetTheNamesEarlierOnesTake",
        [](const auto& f) {
            writeFile(f.at("a.txt"), "first");
            makeDir(f.at("sub"));
            writeFile(f.at("sub/a.txt"), "second");
        },
        [](const auto& f) {
            // The folder sub doesn't match and stays, so sub/a.txt is still there when its turn
            // comes. By then "a.txt" in Out/X belongs to the first entry, which in the Dry Run
            // only the plan knows.
            return std::vector<Rule> { rule("Texts", { condition(K::extension_, O::is, "txt") },
                { action(A::moveToFolder, to(f.tmp / "Out/X")) }) };
        },
        { { "a.txt", { "Texts move_to_folder applied <in>/a.txt -> <out>/X/a.txt" } },
            { "sub/a.txt", { "Texts move_to_folder applied <in>/sub/a.txt -> <out>/X/a (1).txt" } } } },
    replacedByAnEarlierEntry("AnEntryReplacedByAnEarlierOneIsPassedOver", condition(K::extension_, O::is, "txt")),
    // The same, with a condition that reads the item itself: the replacement
    // is noticed before it is judged, not only before it is acted on.
    replacedByAnEarlierEntry(
        "AnEntryReplacedByAnEarlierOneIsPassedOverBeforeItsKindIsRead", condition(K::kind, O::is, "text")),
    { "ANameTooLongOnceTheExtensionIsAdded", [](const auto& f) { writeFile(f.at("a.txt"), "a"); },
        [](const auto&) {
            // The pattern alone fits, with 253 characters. With ".txt" added the name has 257,
            // over the limit of 255, so the length has to be checked on the finished name.
            return std::vector<Rule> { rule(
                "Long", {}, { action(A::rename, { { "pattern", std::string(253, 'n') } }) }) };
        },
        { { "a.txt",
            { "Long rename failed <in>/a.txt -> <in>/a.txt (rename pattern produced a filename longer than 255 "
              "characters)" } } } },
    { "AFolderAnEarlierEntryFillsIsModifiedNow",
        [](const auto& f) {
            writeFile(f.at("Report-notes.jpg"), "jpg");
            makeDir(f.at("sub"));
            writeFile(f.at("sub/old.txt"), "old");
            test::makeOld(f.at("Report-notes.jpg"));
            // Must come after old.txt is written, since adding an item to a folder renews the
            // folder's modification time.
            test::makeOld(f.at("sub"));
        },
        [](const auto& f) {
            // R1 matches sub only because R2 has just copied an item into it and so renewed its
            // modification time. On disk the folder still looks old during the Dry Run, so the
            // plan has to carry the new time along.
            return std::vector<Rule> {
                rule("R2", { condition(K::kind, O::is, "image") }, { action(A::copyToFolder, to(f.at("sub"))) }, 0),
                rule("R1", { condition(K::dateModified, O::after, "2024-01-01") },
                    { action(A::moveToFolder, to(f.tmp / "Out/Y")) }, 0),
            };
        },
        { { "Report-notes.jpg", { "R2 copy_to_folder applied <in>/Report-notes.jpg -> <in>/sub/Report-notes.jpg" } },
            { "sub", { "R1 move_to_folder applied <in>/sub -> <out>/Y/sub" } } } },
    { "AFolderAnEarlierEntryFillsIsTrashed",
        [](const auto& f) {
            writeFile(f.at("Report-notes.jpg"), "jpg");
            makeDir(f.at("sub"));
            test::makeOld(f.at("Report-notes.jpg"));
            test::makeOld(f.at("sub"));
        },
        [](const auto& f) {
            // The same renewed time, but leading to the Trash, which doesn't exist beforehand in
            // this case.
            return std::vector<Rule> {
                rule("R2", { condition(K::kind, O::is, "image") }, { action(A::copyToFolder, to(f.at("sub"))) }, 0),
                rule("R1", { condition(K::dateModified, O::after, "2024-01-01") }, { action(A::moveToTrash) }, 0),
            };
        },
        { { "Report-notes.jpg", { "R2 copy_to_folder applied <in>/Report-notes.jpg -> <in>/sub/Report-notes.jpg" } },
            { "sub", { "R1 move_to_trash applied <in>/sub -> <trash>/sub" } } } },
    { "AFolderAnEarlierEntryFillsIsCompressedWithItsNewItems",
        [](const auto& f) {
            writeFile(f.at("Report.txt"), test::noise(1500));
            makeDir(f.at("Sorted"));
        },
        [](const auto& f) {
            // The rename puts the archive's size into its name, so the plan must reckon the size
            // of a ZIP that hasn't been written. Sorted is still empty on disk at that point; the
            // size "1.7KB" comes out right only if the planned copy of Report.txt is counted in.
            return std::vector<Rule> {
                rule("Texts", { condition(K::extension_, O::is, "txt") },
                    { action(A::copyToFolder, to(f.at("Sorted"))) }, 0),
                rule("Folders", { condition(K::kind, O::is, "folder") },
                    { action(A::compress, { { "delete_source_after_compression", true } }, 0),
                        action(A::rename, { { "pattern", "{size} {name}" } }, 1) },
                    0),
            };
        },
        { { "Report.txt", { "Texts copy_to_folder applied <in>/Report.txt -> <in>/Sorted/Report.txt" } },
            { "Sorted",
                { "Folders compress applied <in>/Sorted -> <in>/Sorted.zip",
                    "Folders rename applied <in>/Sorted.zip -> <in>/1.7KB Sorted.zip" } } } },
    { "ALinkWhoseTargetAnEarlierEntryTrashedLeadsNowhere",
        [](const auto& f) {
            writeFile(f.at("dataphoto"), "photo");
            // The target is relative, so it is looked up in the link's own folder, where dataphoto
            // lies.
            test::makeLink("dataphoto", f.at("link1"));
        },
        [](const auto&) {
            // Once dataphoto is in the Trash, link1 leads nowhere and no longer matches, so it has
            // no row. During the Dry Run the target is still on disk, and following the link there
            // would wrongly yield one.
            return std::vector<Rule> {
                rule("Recent", { condition(K::dateAdded, O::after, "2024-01-01") }, { action(A::moveToTrash) }, 0),
            };
        },
        { { "dataphoto", { "Recent move_to_trash applied <in>/dataphoto -> <trash>/dataphoto" } } } },
    { "ACopyReplacedByTheNextActionIsGone", [](const auto& f) { writeFile(f.at("a.txt"), "a"); },
        [](const auto& f) {
            // Later rules also act on copies made by earlier ones, which is why Away has two rows.
            // The second copy replaces the first at the same path, so one copy is left to move,
            // not two. The original takes "a.txt" in Out/Y first, and the copy becomes "a
            // (1).txt".
            return std::vector<Rule> {
                rule("Twice", {},
                    { action(A::copyToFolder, to(f.at("Sorted"), "replace"), 0),
                        action(A::copyToFolder, to(f.at("Sorted"), "replace"), 1) },
                    0),
                rule("Away", {}, { action(A::moveToFolder, to(f.tmp / "Out/Y")) }),
            };
        },
        { { "a.txt",
            { "Twice copy_to_folder applied <in>/a.txt -> <in>/Sorted/a.txt",
                "Twice copy_to_folder applied <in>/a.txt -> <in>/Sorted/a.txt",
                "Away move_to_folder applied <in>/a.txt -> <out>/Y/a.txt",
                "Away move_to_folder applied <in>/Sorted/a.txt -> <out>/Y/a (1).txt" } } } },
    { "ARenamedLinkToAFolderCompressedIntoItsTarget",
        [](const auto& f) {
            makeDir(f.at("target"));
            test::makeLink("target", f.at("link"));
        },
        [](const auto& f) {
            // After the rename, the plan holds a link path that isn't on disk yet. It must still
            // be followed to target, or the destination wouldn't be recognised as lying inside the
            // folder being compressed.
            return std::vector<Rule> {
                rule("Links", { condition(K::name, O::is, "link") },
                    { action(A::rename, { { "pattern", "renamed" } }, 0),
                        action(A::compress, { { "destination", f.at("target") } }, 1) },
                    0),
            };
        },
        { { "link",
            { "Links rename applied <in>/link -> <in>/renamed",
                "Links compress failed <in>/renamed -> <in>/renamed (Choose an archive destination outside the "
                "source folder. A ZIP inside it would include itself and could be deleted with the source.)" } } } },
    { "ALinkToAFolderAnEarlierEntryMakesIsCompressedIntoIt",
        [](const auto& f) {
            // Both links point to a folder that doesn't exist at the start.
            test::makeLink("Sorted", f.at("A link"));
            test::makeLink("Sorted", f.at("zz link"));
        },
        [](const auto& f) {
            // "A link" leads nowhere when its turn comes, so it can be compressed, and doing so
            // creates Sorted. From then on "zz link" leads to the folder that is also the
            // destination, and the same action fails.
            return std::vector<Rule> {
                rule("Links", {}, { action(A::compress, { { "destination", f.at("Sorted") } }) }, 0),
            };
        },
        { { "A link", { "Links compress applied <in>/A link -> <in>/Sorted/A link.zip" } },
            { "zz link",
                { "Links compress failed <in>/zz link -> <in>/zz link (Choose an archive destination outside the "
                  "source folder. A ZIP inside it would include itself and could be deleted with the source.)" } } } },
};

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(
    Examples, DryRunChains, ::testing::ValuesIn(chains), [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mirabo
