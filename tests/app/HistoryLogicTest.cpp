/*
 * Checks how history entries become what the history screen shows: batches ordered by time, cards
 * of entries linked by shared paths, and the captions, counts and status words around them. The
 * entries are built in memory by a small helper, and the grouping results are compared by
 * identifier. The last tests cover text safety in display, where rule names and paths may hold
 * invalid bytes, markup or right-to-left characters.
 */
#include "screens/HistoryLogic.h"

#include "model/PendingWatcherNotification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirabo {
namespace {

// Builds a reversible entry with its status left at the default. Passing the same path twice
// stands for an action that leaves the file where it is, such as adding a tag.
HistoryEntry row(const std::string& id, const std::string& batch, const std::string& from, const std::string& to,
    const std::string& createdAt = "2026-12-01T10:00:00Z")
{
    HistoryEntry entry;
    entry.id = id;
    entry.batchId = batch;
    entry.originalPath = from;
    entry.resultPath = to;
    entry.createdAt = createdAt;
    entry.reversible = true;
    return entry;
}

std::vector<std::string> idsOf(const std::vector<HistoryEntry>& entries)
{
    std::vector<std::string> ids;
    for (const auto& entry : entries)
        ids.push_back(entry.id);
    return ids;
}

TEST(BatchHistorySection, GroupsEntriesByConnectedPaths)
{
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<HistoryEntry> entries;
        // Per group: its id, then its entries.
        std::vector<std::pair<std::string, Ids>> groups;
    };
    // An entry joins the first group that already holds either of its paths, and adds its own
    // paths to it. In the two-group case, entry 3 runs from /s to /q and so touches both groups,
    // yet it joins only the first; the groups are not merged, and entry 4 on /r still goes to the
    // second. In the last case, entry 3 joins through /u, which entry 2 added.
    const Case cases[] = {
        { "one entry, one card", { row("1", "b", "/in/a", "/out/a") }, { { "1", { "1" } } } },
        { "three unrelated files, three cards in order",
            { row("1", "b", "/in/a", "/out/a"), row("2", "b", "/in/b", "/out/b"), row("3", "b", "/in/c", "/out/c") },
            { { "1", { "1" } }, { "2", { "2" } }, { "3", { "3" } } } },
        { "a copy A to B, then a tag on B, is one card",
            { row("tag", "b", "/out/B", "/out/B"), row("copy", "b", "/in/A", "/out/B") },
            { { "tag", { "tag", "copy" } } } },
        { "a move then a rename chain into one card",
            { row("rename", "b", "/x/B", "/x/C"), row("move", "b", "/x/A", "/x/B") },
            { { "rename", { "rename", "move" } } } },
        { "an entry touching two groups joins the first only",
            { row("1", "b", "/p", "/q"), row("2", "b", "/r", "/s"), row("3", "b", "/s", "/q"),
                row("4", "b", "/r", "/r") },
            { { "1", { "1", "3" } }, { "2", { "2", "4" } } } },
        { "equal paths open a one-path group that later entries join",
            { row("1", "b", "/t", "/t"), row("2", "b", "/t", "/u"), row("3", "b", "/u", "/v") },
            { { "1", { "1", "2", "3" } } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = BatchHistorySection::groups(c.entries);
        // Fatal on a mismatch, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(groups.size(), c.groups.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].id, c.groups[i].first);
            EXPECT_EQ(idsOf(groups[i].entries), c.groups[i].second);
        }
    }
    // Both ends of the entry are the same path, so the set holds it once.
    const auto equal = BatchHistorySection::groups({ row("1", "b", "/t", "/t") });
    EXPECT_EQ(equal.front().paths, (std::set<std::string> { "/t" }));
}

TEST(HistoryBatches, GroupsByBatchAndOrdersByNewestEntry)
{
    // Two runs whose entries interleave in time, as pages hand them over:
    // newest first.
    const std::vector<HistoryEntry> history {
        row("y3", "Y", "/a", "/b", "2026-12-01T10:00:05Z"),
        row("x2", "X", "/c", "/d", "2026-12-01T10:00:04Z"),
        row("y2", "Y", "/e", "/f", "2026-12-01T10:00:03Z"),
        row("x1", "X", "/g", "/h", "2026-12-01T10:00:02Z"),
        row("z1", "Z", "/i", "/j", "2026-12-01T10:00:06Z"),
    };
    const auto batches = historyBatches(history);
    ASSERT_EQ(batches.size(), 3u);
    // z1 stands last in the input but has the latest time, :06, so Z leads. Y follows with its
    // newest entry at :05, then X at :04. The order thus comes from the times, not from where a
    // batch first appears.
    EXPECT_EQ(batches[0].id, "Z");
    EXPECT_EQ(batches[1].id, "Y");
    EXPECT_EQ(idsOf(batches[1].entries), (std::vector<std::string> { "y3", "y2" }));
    EXPECT_EQ(batches[2].id, "X");
    EXPECT_EQ(idsOf(batches[2].entries), (std::vector<std::string> { "x2", "x1" }));
    EXPECT_TRUE(historyBatches({}).empty());
}

TEST(HistoryBatches, CountsCaptionsAndSubtitles)
{
    auto irreversible = row("2", "b", "/a", "/b");
    irreversible.reversible = false;
    auto undone = row("3", "b", "/a", "/b");
    undone.status = HistoryStatus::undone;
    // Only entries 1 and 4 count: one of the others is not reversible, and the other has already
    // been undone.
    EXPECT_EQ(undoableCount({ row("1", "b", "/a", "/b"), irreversible, undone, row("4", "b", "/c", "/d") }), 2);
    EXPECT_EQ(undoableCount({ irreversible, undone }), 0);

    EXPECT_EQ(historySubtitle(0), QStringLiteral("0 recorded actions"));
    EXPECT_EQ(historySubtitle(1), QStringLiteral("1 recorded action"));
    // The number is written without a thousands separator, and only a count of 1 takes the
    // singular.
    EXPECT_EQ(historySubtitle(12345), QStringLiteral("12345 recorded actions"));
    EXPECT_EQ(undoBatchTitle(300), QStringLiteral("Undo Batch (300)"));

    // A time that cannot be parsed falls back to "Earlier", as does a batch with no entries, which
    // has no time to show.
    EXPECT_EQ(batchCaption({ "b", { row("1", "b", "/a", "/b", "yesterday") } }, "en_US", "UTC"),
        QStringLiteral("Earlier"));
    EXPECT_EQ(batchCaption({ "b", {} }, "en_US", "UTC"), QStringLiteral("Earlier"));
    // New York is five hours behind UTC in December, so 10:07 becomes 5:07 on the same day. Only
    // the date and time parts are checked, which leaves the rest of the caption free to vary.
    const QString caption = batchCaption({ "b", { row("1", "b", "/a", "/b", "2026-12-01T10:07:00Z") } }, "en_US",
        "America/New_York");
    EXPECT_TRUE(caption.contains(QStringLiteral("12/1/2026"))) << caption.toStdString();
    EXPECT_TRUE(caption.contains(QStringLiteral("5:07"))) << caption.toStdString();
}

TEST(HistoryBatches, StatusLooksAndRowTexts)
{
    struct Case {
        HistoryStatus status;
        const char* word;
        StatusTint tint;
    };
    const Case cases[] = {
        { HistoryStatus::applied, "Applied", StatusTint::accent },
        { HistoryStatus::undone, "Undone", StatusTint::secondary },
        { HistoryStatus::failed, "Failed", StatusTint::danger },
        { HistoryStatus::skipped, "Skipped", StatusTint::secondary },
        { HistoryStatus::needsConfirmation, "Needs confirmation", StatusTint::orange },
    };
    for (const auto& c : cases) {
        const auto look = historyStatusLook(c.status);
        EXPECT_EQ(look.word, QString::fromUtf8(c.word));
        EXPECT_EQ(look.tint, c.tint);
    }
    // The lone byte E9 is not valid UTF-8 and must show as the replacement character U+FFFD. The
    // tags in the other path must stay as literal text.
    auto entry = row("1", "b", "/in/caf\xE9.pdf", "/out/<b>x</b>");
    entry.ruleName = "Tidy";
    entry.actionKind = ActionKind::moveToFolder;
    // U+2068 and U+2069 open and close an isolated run, which keeps the direction of a name from
    // affecting the text around it.
    EXPECT_EQ(historyRowTitle(entry), QString::fromUtf8("\u2068Tidy\u2069 \u00b7 Move to folder"));
    EXPECT_EQ(
        historyPathLine(entry), QString::fromUtf8("\u2068/in/caf\uFFFD.pdf\u2069 \u2192 \u2068/out/<b>x</b>\u2069"));
}

// A name holding a right-to-left override, or written right to left, sits
// in the app's sentences as one isolated run, so the words around it keep
// their order ("Move to folder" never reads "redlof ot evoM").
TEST(BidiIsolation, NamesInTheAppsSentencesAreIsolated)
{
    // Covers a name ending in an override, one starting with it, one opened by an embedding
    // character, plain Hebrew and Arabic, and ordinary Latin text, which is isolated just the
    // same.
    for (const std::string name : { "eman\u202E", "\u202Ename", "\u202Bמסמכים", "فواتير", "plain" }) {
        auto entry = row("1", "b", "/in/" + name + ".pdf", "/out/" + name + ".pdf");
        entry.ruleName = name;
        entry.actionKind = ActionKind::moveToFolder;
        PendingWatcherNotification notice;
        notice.add({ 1, 1, { name } });
        const auto isolated = QString::fromStdString("\u2068" + name + "\u2069");
        // Built anew for each name, because both the text and the expected part contain it.
        const struct {
            const char* where;
            QString text;
            QString isolatedPart;
        } cases[] = {
            { "history row and feed line", historyRowTitle(entry),
                isolated + QStringLiteral(" \u00b7 Move to folder") },
            { "history path line", historyPathLine(entry),
                QString::fromStdString("\u2068/in/" + name + ".pdf\u2069 \u2192 \u2068/out/" + name + ".pdf\u2069") },
            { "notification body", QString::fromStdString(notice.makeNotification()->second),
                QStringLiteral("Rules: ") + isolated + QStringLiteral(".") },
        };
        for (const auto& c : cases) {
            EXPECT_TRUE(c.text.contains(c.isolatedPart)) << c.where << ": " << c.text.toStdString();
            // Openers and closers must balance, or an isolate left open would run on into the
            // words after the name.
            EXPECT_EQ(c.text.count(QChar(0x2068)), c.text.count(QChar(0x2069))) << c.where;
        }
    }
}

} // namespace
} // namespace mirabo
