// Undo puts back exactly what a run did: a file's chain of actions across
// file systems, every colour label it had, in the order the run recorded,
// and leaves a file's older actions alone once a newer one is refused.

#include "AppModelFixture.h"

#include "actions/ActionTestSupport.h"
#include "conditions/FinderTags.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileOps.h"
#include "storage/MoveIntents.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace mirabo::test {
namespace {

using Tags = std::vector<std::string>;

// A file's contents and its tag attribute as stored, colour labels
// included; none when the file has no tag attribute at all.
struct FileState {
    std::string contents;
    std::optional<Tags> tags;
    friend bool operator==(const FileState&, const FileState&) = default;
    friend void PrintTo(const FileState& file, std::ostream* out)
    {
        *out << '"' << file.contents << "\" tags "
             << (file.tags ? ::testing::PrintToString(*file.tags) : std::string("(no attribute)"));
    }
};
// Files by place: "In/…" and "Out/…" below the test's folder, "shm/…" on
// the other file system.
using Tree = std::map<std::string, FileState>;

enum class UndoBy { batch, rowByRow };

class ChainAcrossDisksTest;

struct ChainCase {
    std::string name;
    Tree before;
    // The folder's rules, given the places that "In", "Out" and "shm" stand for.
    std::function<std::vector<Rule>(const std::string& root, const std::string& shm)> rules;
    // What happens between the run and the undo.
    std::function<void(ChainAcrossDisksTest&, const std::vector<HistoryEntry>& rows)> between;
    UndoBy undoBy = UndoBy::batch;
    Tree after;
    // The status of each row of the run, in the order recorded.
    std::vector<HistoryStatus> statuses;
    std::optional<std::string> alert;
};

void PrintTo(const ChainCase& chain, std::ostream* out)
{
    *out << chain.name;
}

class ChainAcrossDisksTest : public AppModelTest, public ::testing::WithParamInterface<ChainCase> {
public:
    std::unique_ptr<TempDir> shm = memoryTempDir();

    // The model goes before the folder on the other file system does.
    ~ChainAcrossDisksTest() override { model.reset(); }

    std::string place(const std::string& name) const
    {
        return name.starts_with("shm/") ? shm->path() + name.substr(3) : tmp / name;
    }

    Tree files() const
    {
        Tree found;
        const auto add = [&](const std::string& root, const std::string& as) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (!entry.is_regular_file())
                    continue;
                std::optional<Tags> tags;
                if (extendedAttributes::read(entry.path(), FinderTags::attributeName))
                    tags = FinderTags::read(entry.path());
                found[as + std::filesystem::relative(entry.path(), root).string()]
                    = { readFile(entry.path()), std::move(tags) };
            }
        };
        add(tmp / "In", "In/");
        add(tmp / "Out", "Out/");
        add(shm->path(), "shm/");
        return found;
    }

    std::vector<HistoryEntry> batch(const std::string& batchId)
    {
        return model->db().withLock([&](Database& db) { return db.history().batch(batchId); });
    }

    AppModel& app() { return *model; }
    std::string movesJournal() const { return Database::moveIntentsPath(databasePath()); }

    void watchingOn()
    {
        model->togglePaused();
        waitForWatches();
    }

    // Ends the model as a kill would leave the store (what it wrote stays),
    // runs `meanwhile`, and starts again.
    void restart(const std::function<void()>& meanwhile)
    {
        model.reset();
        meanwhile();
        start();
    }
};

ItemFingerprint lookAt(const std::string& path)
{
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return fileops::fingerprint(info);
}

JSONValue::Object into(const std::string& folder)
{
    return { { "destination", JSONValue(folder) } };
}

Rule pdfRule(std::string name, std::vector<Action> actions)
{
    for (std::size_t index = 0; index < actions.size(); ++index)
        actions[index].position = static_cast<int64_t>(index);
    return rule(std::move(name), { condition(ConditionKind::extension_, Operator::is, "pdf") }, std::move(actions), 0);
}

Action addTag(const std::string& tag)
{
    return action(ActionKind::addTag, { { "tags", JSONValue::stringArray({ tag }) } });
}

// a.pdf with a tag and a colour of its own, b.pdf with an empty tag list.
const Tree twoFiles { { "In/a.pdf", { "a", Tags { "keep", "Blue\n4" } } }, { "In/b.pdf", { "b", Tags {} } } };

const auto undone = HistoryStatus::undone;
const auto applied = HistoryStatus::applied;

const auto tagOutAndHome = [](const std::string& root, const std::string& shm) {
    return std::vector { pdfRule("Across",
        { addTag("shm"), action(ActionKind::moveToFolder, into(shm)),
            action(ActionKind::moveToFolder, into(root + "/Out")) }) };
};

const ChainCase chainCases[] {
    { "TagMoveOutMoveHome", twoFiles, tagOutAndHome, nullptr, UndoBy::batch, twoFiles,
        { undone, undone, undone, undone, undone, undone }, std::nullopt },
    { "TagMoveOutMoveHomeRowByRow", twoFiles, tagOutAndHome, nullptr, UndoBy::rowByRow, twoFiles,
        { undone, undone, undone, undone, undone, undone }, std::nullopt },
    { "RenameThenMoveOut", twoFiles,
        [](const std::string&, const std::string& shm) {
            return std::vector { pdfRule("Rename and file",
                { action(ActionKind::rename, { { "pattern", JSONValue("{name}-x") } }),
                    action(ActionKind::moveToFolder, into(shm)) }) };
        },
        nullptr, UndoBy::batch, twoFiles, { undone, undone, undone, undone }, std::nullopt },
    // Blue, then another tag, then Green; b.pdf has no tag attribute at all.
    { "ColourOnAFileWithTwoColours",
        { { "In/a.pdf", { "a", Tags { "Blue\n4", "keep", "Green\n2" } } }, { "In/b.pdf", { "b", std::nullopt } } },
        [](const std::string& root, const std::string&) {
            return std::vector { pdfRule("Mark and file",
                { action(ActionKind::setColorLabel, { { "color", JSONValue("red") } }),
                    action(ActionKind::moveToFolder, into(root + "/Out/A")),
                    action(ActionKind::moveToFolder, into(root + "/Out/B")) }) };
        },
        nullptr, UndoBy::batch,
        { { "In/a.pdf", { "a", Tags { "Blue\n4", "keep", "Green\n2" } } }, { "In/b.pdf", { "b", std::nullopt } } },
        { undone, undone, undone, undone, undone, undone }, std::nullopt },
    // The clock was set back during the run: each later row has the earlier
    // time.
    { "MoveMoveWithTheClockSetBack", twoFiles,
        [](const std::string& root, const std::string&) {
            return std::vector { pdfRule("File twice",
                { action(ActionKind::moveToFolder, into(root + "/Out/A")),
                    action(ActionKind::moveToFolder, into(root + "/Out/B")) }) };
        },
        [](ChainAcrossDisksTest& test, const std::vector<HistoryEntry>& rows) {
            test.app().db().withLock([&](Database& db) {
                for (std::size_t index = 0; index < rows.size(); ++index) {
                    auto update = db.connection().prepare("UPDATE action_history SET created_at=?2 WHERE id=?1");
                    update.bind(1, rows[index].id)
                        .bind(2, "2026-12-01T10:00:" + std::to_string(50 - index) + "Z")
                        .run();
                }
            });
        },
        UndoBy::batch, twoFiles, { undone, undone, undone, undone }, std::nullopt },
    // Watching is on when the undo is asked: the rule would take the file
    // straight back, so its move stays, and so does its tag, which the
    // alert does not report as a second failure.
    { "WatchingOnRefusesTheMoveAndLeavesTheTag", { { "In/a.pdf", { "a", Tags { "keep" } } } },
        [](const std::string& root, const std::string&) {
            return std::vector { pdfRule(
                "File", { addTag("invoice"), action(ActionKind::moveToFolder, into(root + "/Out")) }) };
        },
        [](ChainAcrossDisksTest& test, const std::vector<HistoryEntry>&) { test.watchingOn(); }, UndoBy::batch,
        { { "Out/a.pdf", { "a", Tags { "keep", "invoice" } } } }, { applied, applied },
        "Some actions could not be undone:\n"
        "a.pdf: The rule \"File\" would immediately reprocess this file once it's restored." },
    // Killed while putting the file back from the other file system, with
    // its copy in place and the original not yet removed: the start
    // finishes the move, and the undo finds the file back.
    { "KilledWhilePuttingBackAcrossDisks", { { "In/a.pdf", { "a", Tags { "keep" } } } },
        [](const std::string&, const std::string& shm) {
            return std::vector { pdfRule("Out", { action(ActionKind::moveToFolder, into(shm)) }) };
        },
        [](ChainAcrossDisksTest& test, const std::vector<HistoryEntry>&) {
            test.restart([&] {
                const auto from = test.place("shm/a.pdf");
                const auto to = test.place("In/a.pdf");
                MoveIntent intent { from, to, lookAt(from), {} };
                fileops::copyTree(from, to);
                intent.copy = lookAt(to);
                writeFile(test.movesJournal(), MoveIntentJournal::header() + MoveIntentJournal::beginRecord(1, intent));
            });
        },
        UndoBy::batch, { { "In/a.pdf", { "a", Tags { "keep" } } } }, { undone }, std::nullopt },
    // Killed once the file was back, before its row said so.
    { "KilledBeforeTheRowWasMarked", { { "In/a.pdf", { "a", Tags { "keep" } } } },
        [](const std::string& root, const std::string&) {
            return std::vector { pdfRule("Out", { action(ActionKind::moveToFolder, into(root + "/Out")) }) };
        },
        [](ChainAcrossDisksTest& test, const std::vector<HistoryEntry>&) {
            test.restart(
                [&] { ASSERT_EQ(::rename(test.place("Out/a.pdf").c_str(), test.place("In/a.pdf").c_str()), 0); });
        },
        UndoBy::batch, { { "In/a.pdf", { "a", Tags { "keep" } } } }, { undone }, std::nullopt },
};

TEST_P(ChainAcrossDisksTest, UndoPutsBackExactlyWhatTheRunDid)
{
    const auto& chain = GetParam();
    struct stat home { };
    struct stat other { };
    if (::stat(tmp.path().c_str(), &home) != 0 || ::stat(shm->path().c_str(), &other) != 0
        || home.st_dev == other.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder";
    for (const auto& [name, file] : chain.before) {
        const auto path = place(name);
        writeFile(path, file.contents);
        if (!takesUserXattrs(path) || !takesUserXattrs(shm->path()))
            GTEST_SKIP() << "a file system here does not take user extended attributes";
        ASSERT_EQ(extendedAttributes::remove(path, "user.mirabo.probe"), 0);
        if (file.tags)
            FinderTags::write(path, *file.tags);
    }
    ASSERT_EQ(extendedAttributes::remove(shm->path(), "user.mirabo.probe"), 0);
    ASSERT_EQ(files(), chain.before);

    start();
    watch(tmp / "In", chain.rules(tmp.path(), shm->path()));
    model->runNow();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunningNow(); }));
    const auto history = model->db().withLock([](Database& db) { return db.history().list(std::nullopt, 0, {}); });
    ASSERT_FALSE(history.empty());
    const auto batchId = history[0].batchId;
    const auto rows = batch(batchId);
    ASSERT_EQ(rows.size(), chain.statuses.size());
    for (const auto& row : rows)
        ASSERT_EQ(row.status, applied) << row.originalPath << ": " << row.message.value_or("");
    ASSERT_NE(files(), chain.before);

    if (chain.between)
        chain.between(*this, rows);
    ASSERT_TRUE(model);

    if (chain.undoBy == UndoBy::batch) {
        model->undoBatch(batchId);
        ASSERT_TRUE(waitUntil([&] { return !model->isUndoing(); }));
    } else {
        // Newest first, each row as the history shows it then.
        for (auto row = rows.rbegin(); row != rows.rend() && !model->errorMessage(); ++row) {
            const auto current = model->db().withLock([&](Database& db) { return db.history().get(row->id); });
            ASSERT_TRUE(current);
            model->undo(*current);
            ASSERT_TRUE(waitUntil([&] { return !model->isUndoing(); }));
        }
    }

    EXPECT_EQ(files(), chain.after);
    std::vector<std::string> statuses;
    for (const auto& row : batch(batchId))
        statuses.emplace_back(rawValue(row.status));
    std::vector<std::string> expected;
    for (const auto status : chain.statuses)
        expected.emplace_back(rawValue(status));
    EXPECT_EQ(statuses, expected);
    const auto alert = model->errorMessage();
    EXPECT_EQ(alert ? std::optional(alert->toStdString()) : std::nullopt, chain.alert);
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainAcrossDisksTest, ::testing::ValuesIn(chainCases),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

} // namespace
} // namespace mirabo::test
