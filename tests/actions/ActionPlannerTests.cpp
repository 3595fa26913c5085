/*
 * Checks that the plan ActionExecutor makes for an action foretells what running it would do, and
 * that planning changes nothing on disk. Every test works in a fresh temporary tree, with HOME and
 * the XDG folders pointed into it. Tables of cases carry "<in>" and "<out>" tokens, which are
 * filled with the real folders before planning and before comparing. A manifest of the whole tree,
 * taken before and after, shows any disturbance. Further tests execute the action after planning
 * it, with a rival file placed before or between the two steps, or undo moves from records kept as
 * JSON text.
 */
#include "actions/ActionPlanner.h"

#include "actions/ActionTestSupport.h"
#include "actions/Destinations.h"
#include "actions/Revert.h"
#include "actions/ZipWriter.h"
#include "conditions/FinderTags.h"
#include "platform/FileSystemError.h"
#include "platform/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace mirabo;
using mirabo::test::writeFile;

namespace {

// Everything planning could disturb: each entry's type and mode, size,
// modification time to the nanosecond and extended attributes.
std::map<std::string, std::string> manifest(const std::string& root)
{
    // Keyed by path, so two manifests compare equal whatever order the directory walk took, and an
    // entry that was added, removed or renamed shows as a different key.
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto path = entry.path().string();
        struct stat info { };
        // lstat describes a symbolic link itself and not its target. An entry that can't be read
        // is left out.
        if (lstat(path.c_str(), &info) != 0)
            continue;
        std::string record = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " "
            + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        // The kernel writes the attribute names one after another, each ended by a zero byte. A
        // negative result, such as from a file system without attributes or a list over 4096
        // bytes, counts as no names.
        std::string names(4096, '\0');
        const auto length = llistxattr(path.c_str(), names.data(), names.size());
        names.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        // Steps from one zero byte to the next name. For "user.a" and "user.b" the list is 14
        // bytes long: names start at 0 and 7, and the next start, 14, ends the loop.
        for (std::size_t start = 0; start < names.size(); start = names.find('\0', start) + 1) {
            const std::string name = names.c_str() + start;
            std::string value(4096, '\0');
            const auto size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
            // Cut to the returned size and not at the first zero byte, since attribute values may
            // be binary. A failed read counts as an empty value.
            value.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
            record += " " + name + "=" + value;
        }
        entries[path] = record;
    }
    return entries;
}

class ActionPlanner : public ::testing::Test {
protected:
    // Declared first because the environment guards below build their values from it. Destruction
    // runs the other way, so the guards go before the folder does.
    test::TempDir root;
    test::ScopedEnvironment home { "HOME", root / "home" };
    test::ScopedEnvironment config { "XDG_CONFIG_HOME", root / "config" };
    test::ScopedEnvironment dataHome { "XDG_DATA_HOME", root / "data" };
    test::ScopedEnvironment cacheHome { "XDG_CACHE_HOME", root / "cache" };

    // These only build paths; the file need not exist, which lets tests name places where
    // something is expected to land.
    std::string in(const std::string& name) const { return root / ("tree/in/" + name); }
    std::string out(const std::string& name) const { return root / ("tree/out/" + name); }

    void SetUp() override
    {
        for (const auto* folder : { "home/Music", "config", "data", "cache", "tree/in", "tree/out", "scratch" })
            std::filesystem::create_directories(root / folder);
        // The names are chosen to collide. report.pdf has a rival in out, report.zip holds the
        // name that compressing it would take, and summary.pdf blocks a rename to "summary".
        // song.mp3 has no rival, so its rows show the plain outcome.
        writeFile(in("report.pdf"), "%PDF");
        writeFile(in("report.zip"), "taken");
        writeFile(in("song.mp3"), "ID3");
        writeFile(in("summary.pdf"), "%PDF");
        writeFile(out("report.pdf"), "older");
        writeFile(root / "scratch/a.txt", "inside");
        // The archive holds a.txt, a name that is free in tree/in, so unpacking it there is
        // planned without a conflict.
        zip::writeZipArchive(root / "scratch/a.txt", in("bundle.zip"));
    }
};

// One row of the table: an action and a file going in, the expected plan coming out. The rows hold
// bare pointers, so a string whose c_str() is used in one must outlive the table.
struct PlanCase {
    ActionKind kind;
    const char* params; // JSON, with "<in>" and "<out>" for the tree's folders
    const char* file;
    DryRunStatus status;
    const char* description;
    const char* finalPath;
    bool isTerminal;
};

std::string filled(std::string text, const std::string& inDir, const std::string& outDir)
{
    for (const auto& [token, value] : { std::pair { "<in>", inDir }, std::pair { "<out>", outDir } }) {
        // The search resumes behind the inserted value, so a folder whose own path contained the
        // token would not be expanded again. With "/t/out" as the folder, "<out>/a.pdf" becomes
        // "/t/out/a.pdf"; text without a token comes back unchanged.
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
            text.replace(at, std::string_view(token).size(), value);
    }
    return text;
}

TEST_F(ActionPlanner, EveryKindPlansWithoutTouchingTheTree)
{
    // The tag and label rows depend on user extended attributes, so without them the whole test is
    // skipped instead of failing for a reason outside planning.
    if (!test::takesUserXattrs(in("song.mp3")))
        GTEST_SKIP() << "the temporary folder takes no user extended attributes";
    // With this tag in place, adding "Old" is planned as a skip and removing it as a run.
    FinderTags::write(in("song.mp3"), { "Old" });

    using enum ActionKind;
    using enum DryRunStatus;
    // Follows from XDG_DATA_HOME being root/data. It is a named string because a row below keeps a
    // pointer into it.
    const std::string trash = root / "data/Trash/files/report.pdf";
    // finalPath is the path that following actions would work on. A copy leaves it at the source,
    // while compressing moves it to the ZIP only when the source is to be deleted. isTerminal is
    // true for moves, even one skipped over a conflict, and for trash and deletion, but false when
    // the file is already in the destination. The policy "Replace" with a capital is not
    // recognised and plans as a rename to a free name. A rename pattern without an extension keeps
    // the file's own, so "summary" gives summary.pdf.
    const PlanCase cases[] = {
        { moveToFolder, R"({"destination":"<out>"})", "report.pdf", wouldRun,
            "Move to <out>/report (1).pdf (renamed to avoid an existing file)", "<out>/report (1).pdf", true },
        { moveToFolder, R"({"destination":"<out>","on_conflict":"skip"})", "report.pdf", wouldSkip,
            "Skip — a file already exists at <out>/report.pdf", "<in>/report.pdf", true },
        { moveToFolder, R"({"destination":"<out>","on_conflict":"Replace"})", "report.pdf", wouldRun,
            "Move to <out>/report (1).pdf (renamed to avoid an existing file)", "<out>/report (1).pdf", true },
        { moveToFolder, R"({"destination":"<out>","on_conflict":"skip"})", "song.mp3", wouldRun,
            "Move to <out>/song.mp3", "<out>/song.mp3", true },
        { moveToFolder, R"({"destination":"<in>/./"})", "report.pdf", wouldSkip, "Already in destination",
            "<in>/report.pdf", false },
        { copyToFolder, R"({"destination":"<out>","on_conflict":"replace"})", "report.pdf", wouldRun,
            "Copy to <out>/report.pdf (replacing existing file)", "<in>/report.pdf", false },
        { copyToFolder, R"({"destination":"<out>","on_conflict":"skip"})", "report.pdf", wouldSkip,
            "Skip — a file already exists at <out>/report.pdf", "<in>/report.pdf", false },
        { rename, R"({"pattern":"Q3 Report.pdf","clean_file_name":true})", "report.pdf", wouldRun,
            "Rename to q3-report.pdf", "<in>/q3-report.pdf", false },
        { rename, R"({"pattern":"summary"})", "report.pdf", blockedByConflict, "Rename to summary.pdf",
            "<in>/summary.pdf", false },
        { rename, R"({"pattern":"report.pdf"})", "report.pdf", wouldSkip, "Rename to report.pdf", "<in>/report.pdf",
            false },
        { moveToTrash, "{}", "report.pdf", wouldRun, "Move to Trash", trash.c_str(), true },
        { delete_, "{}", "report.pdf", wouldRun, "Delete permanently", "<in>/report.pdf", true },
        { addTag, R"({"tags":["Invoices"]})", "song.mp3", wouldRun, "Add tag: Invoices", "<in>/song.mp3", false },
        { addTag, R"({"tag":"Old","tags":["Old"]})", "song.mp3", wouldSkip, "Add tag 'Old'", "<in>/song.mp3", false },
        { addTag, R"({"tags":[]})", "song.mp3", wouldSkip, "Add tag", "<in>/song.mp3", false },
        { removeTag, R"({"tags":["Paid","Old"]})", "song.mp3", wouldRun, "Remove tags: Paid, Old", "<in>/song.mp3",
            false },
        { setColorLabel, R"({"color":""})", "song.mp3", wouldSkip, "Clear color label", "<in>/song.mp3", false },
        { setColorLabel, R"({"color":"Red"})", "song.mp3", wouldRun, "Set color label to Red", "<in>/song.mp3", false },
        { runScript, "{\"script\":\"\\n\\n  echo hi\\nexit 1\"}", "report.pdf", wouldRun, "Run script: echo hi",
            "<in>/report.pdf", false },
        { runScript, R"({"script":""})", "report.pdf", wouldRun, "Run script", "<in>/report.pdf", false },
        { runShortcut, R"({"shortcut_name":" Resize ","shortcut_input_mode":"none"})", "report.pdf", wouldRun,
            "Run shortcut: Resize with no input", "<in>/report.pdf", false },
        { runShortcut, R"({"shortcut_name":" \n"})", "report.pdf", wouldSkip, "Run shortcut", "<in>/report.pdf",
            false },
        { openApplication, R"({"application_path":"/usr/share/applications/viewer.desktop"})", "report.pdf", wouldRun,
            "Open viewer with file", "<in>/report.pdf", false },
        { openApplication, R"({"application_path":"  "})", "report.pdf", wouldSkip, "Open application",
            "<in>/report.pdf", false },
        { importToLibrary, "{}", "song.mp3", wouldRun, "Import to Music", "<in>/song.mp3", false },
        { compress, R"({"delete_source_after_compression":true})", "report.pdf", wouldRun,
            "Compress to <in>/report (1).zip (renamed to avoid an existing archive); permanently delete source "
            "after success",
            "<in>/report (1).zip", false },
        { compress, R"({"destination":"<out>"})", "song.mp3", wouldRun, "Compress to <out>/song.zip", "<in>/song.mp3",
            false },
        { uncompress, "{}", "bundle.zip", wouldRun, "Uncompress to <in>/a.txt", "<in>/a.txt", false },
    };

    // Taken after the tag is written; earlier, that write would itself show up as a change.
    const auto before = manifest(root.path());
    const std::string inDir = root / "tree/in";
    const std::string outDir = root / "tree/out";
    for (const auto& row : cases) {
        // The folders are put into the JSON text before it is parsed, so the temporary path must
        // not contain characters that JSON would need escaped.
        const auto action = test::makeActionWithParams(row.kind, JSONValue::parse(filled(row.params, inDir, outDir)));
        SCOPED_TRACE(std::string(rawValue(row.kind)) + " " + row.params);
        const auto plan = ActionExecutor::plan(action, in(row.file));
        EXPECT_EQ(plan.kind, row.kind);
        EXPECT_EQ(plan.sourcePath, in(row.file));
        EXPECT_EQ(plan.status, row.status);
        EXPECT_EQ(plan.description, filled(row.description, inDir, outDir));
        EXPECT_EQ(plan.finalPath, filled(row.finalPath, inDir, outDir));
        EXPECT_EQ(plan.isTerminal, row.isTerminal);
        // A second plan must equal the first. Had planning claimed the free name, "report (1).pdf"
        // would no longer be free and the two would differ.
        EXPECT_EQ(ActionExecutor::plan(action, in(row.file)), plan);
        EXPECT_EQ(ActionExecutor::preview(action, in(row.file)), plan.description);
    }
    EXPECT_EQ(manifest(root.path()), before);
}

// The run plans right before it executes, and under rename leaves the free
// name to the move's own rename, which never replaces. A name taken before
// the plan or between the plan and the move keeps its file under every
// policy: the item takes a free name, is skipped, fails, or (under replace)
// puts the other file in the Trash first.
TEST_F(ActionPlanner, ThePlanTheRunExecutesLeavesTheFreeNameToTheMove)
{
    using enum DryRunStatus;
    const std::string trash = root / "data/Trash/files/report.pdf";
    // One policy with one moment for the rival file to appear: takenAtPlan puts it there before
    // planning, otherwise it is written between the plan and the run.
    struct Case {
        const char* policy;
        bool takenAtPlan;
        const char* description;
        DryRunStatus status;
        // Where the item lands; none when the move fails.
        std::optional<std::string> landing;
        // Where the rival's content must be found at the end: still at its place, or in the Trash
        // under replace.
        std::string theirs;
    };
    // Both rename rows describe the plain name, even when it is already taken at the plan, and the
    // "(1)" appears only in the landing. The second skip row plans a run because the name was free
    // then, and the run itself has to fail.
    const Case cases[] {
        { "rename", true, "Move to <out>/report.pdf", wouldRun, "<out>/report (1).pdf", "<out>/report.pdf" },
        { "rename", false, "Move to <out>/report.pdf", wouldRun, "<out>/report (1).pdf", "<out>/report.pdf" },
        { "skip", true, "Skip — a file already exists at <out>/report.pdf", wouldSkip, std::nullopt,
            "<out>/report.pdf" },
        { "skip", false, "Move to <out>/report.pdf", wouldRun, std::nullopt, "<out>/report.pdf" },
        { "replace", true, "Move to <out>/report.pdf (replacing existing file)", wouldRun, "<out>/report.pdf", trash },
        { "replace", false, "Move to <out>/report.pdf", wouldRun, "<out>/report.pdf", trash },
    };
    const std::string inDir = root / "tree/in";
    const std::string outDir = root / "tree/out";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + (c.takenAtPlan ? ", taken at the plan" : ", taken after the plan"));
        // Each case starts clean. Without this, a rival or a trashed report.pdf from an earlier
        // row would still hold the names this row expects to be free.
        std::filesystem::remove_all(outDir);
        std::filesystem::remove_all(root / "data/Trash");
        std::filesystem::create_directories(outDir);
        // Written again for every row, because an earlier one may have moved it away.
        writeFile(in("report.pdf"), "mine");
        if (c.takenAtPlan)
            writeFile(out("report.pdf"), "theirs");
        const auto action = test::makeAction(
            ActionKind::moveToFolder, { { "destination", outDir }, { "on_conflict", std::string(c.policy) } });
        const auto plan = ActionExecutor::planToExecute(action, in("report.pdf"));
        EXPECT_EQ(plan.description, filled(c.description, inDir, outDir));
        EXPECT_EQ(plan.status, c.status);
        EXPECT_EQ(plan.warning, std::nullopt);
        if (!c.takenAtPlan)
            writeFile(out("report.pdf"), "theirs");
        // Three outcomes: a run that lands, a run that must throw because the name was taken after
        // the plan, and a planned skip, for which nothing is executed.
        if (plan.status == wouldRun && c.landing) {
            const auto applied = ActionExecutor::execute(action, in("report.pdf"));
            EXPECT_EQ(applied.newPath, filled(*c.landing, inDir, outDir));
            EXPECT_EQ(test::readFile(applied.newPath), "mine");
        } else if (plan.status == wouldRun) {
            EXPECT_THROW(ActionExecutor::execute(action, in("report.pdf")), FileSystemError);
        }
        // Covers the skipped and the failed move alike: the item must still be at its source with
        // its content intact.
        if (!c.landing) {
            EXPECT_EQ(test::readFile(in("report.pdf")), "mine");
        }
        // Compares content and not mere existence, because under replace a report.pdf is in
        // tree/out too, but it is the moved one.
        EXPECT_EQ(test::readFile(filled(c.theirs, inDir, outDir)), "theirs");
    }
}

TEST_F(ActionPlanner, NewItemsAndWarnings)
{
    // No conflict policy is given and out already holds report.pdf, so the copy is planned under
    // the free name. copiedPath and targetPath both name that new item.
    const auto copy = ActionExecutor::plan(
        test::makeAction(ActionKind::copyToFolder, { { "destination", root / "tree/out" } }), in("report.pdf"));
    EXPECT_EQ(copy.copiedPath, out("report (1).pdf"));
    EXPECT_EQ(copy.targetPath, out("report (1).pdf"));

    // The source stays, so the ZIP is an extra item reported in copiedPath, and there is nothing
    // to warn about.
    const auto keep = ActionExecutor::plan(test::makeAction(ActionKind::compress, {}), in("song.mp3"));
    EXPECT_EQ(keep.copiedPath, in("song.zip"));
    EXPECT_EQ(keep.warning, std::nullopt);

    // A volume that is not mounted: the destination's caution, then the
    // deletion's, joined by one space.
    const auto deleting = ActionExecutor::plan(
        test::makeAction(ActionKind::compress,
            { { "destination", "/mnt/Mirabo Absent Disk/Archive" }, { "delete_source_after_compression", true } }),
        in("song.mp3"));
    // When the source is to be deleted the ZIP takes its place: it becomes finalPath and
    // copiedPath stays empty, the reverse of the case above.
    EXPECT_EQ(deleting.copiedPath, std::nullopt);
    EXPECT_EQ(deleting.finalPath, "/mnt/Mirabo Absent Disk/Archive/song.zip");
    EXPECT_EQ(deleting.warning,
        ActionExecutor::disconnectedVolumeMessage("Mirabo Absent Disk")
            + " The original file or folder and all its contents will be permanently deleted after the ZIP is "
              "created. This cannot be undone. Following actions apply to the ZIP.");
}

TEST_F(ActionPlanner, PlanFailures)
{
    // An unknown library type gets the same message as one that was not given.
    EXPECT_EQ(test::actionFailure([&] {
        ActionExecutor::plan(
            test::makeAction(ActionKind::importToLibrary, { { "library_type", "books" } }), in("song.mp3"));
    }),
        "Import to Library requires a 'library_type' parameter");
    // Here the type is known and the file is at fault: an MP3 is no video.
    EXPECT_EQ(test::actionFailure([&] {
        ActionExecutor::plan(
            test::makeAction(ActionKind::importToLibrary, { { "library_type", "tv" } }), in("song.mp3"));
    }),
        "File format not supported by TV — requires a video file (MP4, MOV, M4V, etc.)");
    // Both have to be unset, since the Trash can be found through either one. The guards last to
    // the end of the test, so this check comes after the others.
    test::ScopedEnvironment noHome("HOME", std::nullopt);
    test::ScopedEnvironment noData("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(test::actionFailure(
                  [&] { ActionExecutor::plan(test::makeAction(ActionKind::moveToTrash, {}), in("report.pdf")); }),
        "HOME not set");
}

// Dry Run must not promise an import that the run refuses: the plan fails
// with the run's own message, and nothing reaches the library.
TEST_F(ActionPlanner, ImportPlanRefusesTheNamesTheRunRefuses)
{
    // A picture, so that the photos row gets past the file type and fails on the album name.
    writeFile(in("photo.jpg"), "JFIF");
    const std::string playlist
        = "Import to Music — the playlist name can't start with \".\" or contain \"/\" or a null character.";
    const std::string album
        = "Import to Photos — the album name can't start with \".\" or contain \"/\" or a null character.";
    // The name is a std::string built with an explicit length of 3, because a plain C string would
    // end at the zero byte and leave just "a". "../Holiday" breaks two rules at once, the leading
    // dot and the slash.
    const struct {
        const char* library;
        std::string name;
        const char* file;
        std::string message;
    } cases[] = {
        { "music", "Road/Trip", "song.mp3", playlist },
        { "music", ".hidden", "song.mp3", playlist },
        { "music", std::string("a\0b", 3), "song.mp3", playlist },
        { "photos", "../Holiday", "photo.jpg", album },
    };
    const auto before = manifest(root.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " " + c.name);
        // The album name travels in target_playlist as well; only the library type decides whether
        // the message speaks of a playlist or an album.
        const auto action = test::makeAction(
            ActionKind::importToLibrary, { { "library_type", c.library }, { "target_playlist", c.name } });
        EXPECT_EQ(test::actionFailure([&] { ActionExecutor::plan(action, in(c.file)); }), c.message);
        EXPECT_EQ(test::actionFailure([&] { ActionExecutor::execute(action, in(c.file)); }), c.message);
    }
    // The rows above also executed the action, so this shows that a refused run leaves no file or
    // folder behind either.
    EXPECT_EQ(manifest(root.path()), before);

    // The counterpart: an allowed name with a space plans normally. Without a library_type this
    // file goes to Music, and the description leaves the playlist out.
    const auto fine = ActionExecutor::plan(
        test::makeAction(ActionKind::importToLibrary, { { "target_playlist", "Road Trip" } }), in("song.mp3"));
    EXPECT_EQ(fine.status, DryRunStatus::wouldRun);
    EXPECT_EQ(fine.description, "Import to Music");
}

TEST_F(ActionPlanner, StoredUndoRecordsBringAMovedFileHome)
{
    const auto file = in("report.pdf");
    // Records are kept as JSON text, so undoing has to work from what was serialized and not from
    // objects still in memory.
    std::vector<std::string> stored;
    std::string at = file;
    // Neither folder is made by SetUp, so the moves have to create them. Each move starts from
    // where the last one ended: in, then first, then second.
    for (const auto* folder : { "tree/first", "tree/second" }) {
        const auto action = test::makeAction(ActionKind::moveToFolder, { { "destination", root / folder } });
        const auto plan = ActionExecutor::plan(action, at);
        // Stops the test here if the move would not run, since the later steps build on its
        // result.
        ASSERT_EQ(plan.status, DryRunStatus::wouldRun);
        const auto applied = ActionExecutor::execute(action, at);
        EXPECT_EQ(applied.newPath, plan.finalPath);
        stored.push_back(applied.undo.toJSON().jsonString());
        at = applied.newPath;
    }
    EXPECT_EQ(at, root / "tree/second/report.pdf");

    // Newest record first: it brings the file from second back to first, where the older record
    // expects to find it. In the other order the older record would look in first while the file
    // is still in second.
    for (auto record = stored.rbegin(); record != stored.rend(); ++record)
        ActionExecutor::revert(Undo::fromJSON(JSONValue::parse(*record)));
    EXPECT_EQ(test::readFile(file), "%PDF");
    // at still names the place in tree/second, so this shows that the file was moved back and not
    // copied.
    EXPECT_FALSE(std::filesystem::exists(at));
}

} // namespace
