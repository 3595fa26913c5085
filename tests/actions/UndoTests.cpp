/*
 * Checks that undo records survive being stored as JSON text and that reverting them brings back
 * tags, colour labels and file locations. Tag and colour reversals run against an in-memory store
 * whose contents and write count can be inspected, while moves run on real files in a temporary
 * folder. Text that is damaged or foreign is expected to turn into an irreversible record, or one
 * with empty fields, rather than an exception. Steps within a test share one store or folder, so
 * an expectation often builds on what the step before it left.
 */
#include "actions/Revert.h"
#include "actions/Undo.h"

#include "actions/ActionTestSupport.h"
#include "model/ActionError.h"
#include "platform/FileOps.h"
#include "platform/FileSystemError.h"
#include "platform/FileTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

using namespace mirabo;
using namespace mirabo::ActionExecutor;
using mirabo::test::readFile;
using mirabo::test::writeFile;

namespace {

// Tags kept in memory, counting writes, failing the write numbered
// `failingWrite` when set.
class MemoryTagStore : public TagStore {
public:
    // Mutable because the overridden writing methods are const, yet have to change the maps and
    // the counter.
    mutable std::map<std::string, std::vector<std::string>> tags;
    mutable std::map<std::string, std::string> colors;
    mutable int writes = 0;
    // Zero means no failure: the counter is raised before it is compared, so the first write is
    // number 1.
    int failingWrite = 0;

    // Looking up an unknown path with `[]` also inserts an empty entry, so a mere read makes
    // `tags` contain that path.
    std::vector<std::string> read(const std::string& path) const override { return tags[path]; }
    void write(const std::string& path, const std::vector<std::string>& list) const override
    {
        // A failed write is counted too, but throws before the list is stored, so the old tags
        // stay.
        if (++writes == failingWrite)
            throw std::runtime_error("write failed");
        tags[path] = list;
    }
    void setColorLabel(const std::string& path, const std::string& color) const override { colors[path] = color; }
    void removeAll(const std::string& path) const override { tags.erase(path); }
};

} // namespace

TEST(Undo, RecordsRoundTripThroughTheirText)
{
    // Covers what text could lose: non-ASCII bytes, a newline inside a tag, a repeated tag, an
    // empty list, and colour records with no label list, an empty one and a filled one.
    const Undo records[] = {
        Undo::Move { "/a/report.pdf", "/b/report (1).pdf" },
        Undo::Copy { "/b/caf\xC3\xA9.txt" },
        Undo::AddTags { "/a/x", { "Red", "Invoices\n6", "Red" } },
        Undo::RemoveTags { "/a/x", {} },
        Undo::Color { "/a/x", "" },
        Undo::Color { "/a/x", "Green" },
        Undo::Color { "/a/x", "blue", std::vector<Undo::Color::Label> { { "Blue\n4", 0 }, { "Green\n2", 3 } }, true },
        Undo::Color { "/a/x", "", std::vector<Undo::Color::Label> {}, false },
        Undo::none(),
    };
    for (const auto& record : records) {
        const std::string text = record.toJSON().jsonString();
        EXPECT_EQ(Undo::fromJSON(JSONValue::parse(text)), record) << text;
    }
    EXPECT_EQ(Undo(Undo::Move { "/a", "/b" }).toJSON(),
        JSONValue(JSONValue::Object { { "kind", "move" }, { "from", "/a" }, { "to", "/b" } }));
    EXPECT_TRUE(Undo(Undo::Copy { "/c" }).isReversible());
    EXPECT_FALSE(Undo::none().isReversible());
}

TEST(Undo, ForeignAndDamagedRecords)
{
    // The kind must match exactly, so "Move" and "rename" give no undo. Once the kind is known, a
    // missing or mistyped text becomes "", a list drops items that are not strings, and a colour
    // label is kept only if its tag is text and it has a position.
    const std::pair<const char*, Undo> cases[] = {
        { R"({"kind":"none"})", Undo::none() },
        { R"({"kind":"Move","from":"/a","to":"/b"})", Undo::none() },
        { R"({"kind":3})", Undo::none() },
        { R"({"kind":"rename","from":"/a"})", Undo::none() },
        { R"({"from":"/a","to":"/b"})", Undo::none() },
        { "{}", Undo::none() },
        { "[]", Undo::none() },
        { "\"move\"", Undo::none() },
        { R"({"kind":"move","from":"/a",)", Undo::none() }, // cut short
        { "", Undo::none() },
        { R"({"kind":"move"})", Undo::Move { "", "" } },
        { R"({"kind":"move","from":1,"to":"/b","extra":true})", Undo::Move { "", "/b" } },
        { R"({"kind":"add_tags","path":"/x","tags":["A",2,"B",null]})", Undo::AddTags { "/x", { "A", "B" } } },
        { R"({"kind":"remove_tags","path":"/x","tags":"A"})", Undo::RemoveTags { "/x", {} } },
        { R"({"kind":"color","path":"/x"})", Undo::Color { "/x", "" } },
        { R"({"kind":"color","path":"/x","labels":[{"tag":"Red\n6","at":1},{"tag":2,"at":0},{"at":1}],"had_tags":1})",
            Undo::Color { "/x", "", std::vector<Undo::Color::Label> { { "Red\n6", 1 } }, true } },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Undo::fromJSON(JSONValue::parse(text)), expected) << text;
}

TEST(Undo, RevertingTagsAndColours)
{
    MemoryTagStore store;
    // The user added Red again by hand: undoing the addition still removes it.
    store.tags["/x"] = { "Red", "Work", "Red" };
    revert(Undo::AddTags { "/x", { "Red", "Blue" } }, store);
    EXPECT_EQ(store.tags["/x"], std::vector<std::string> { "Work" });
    EXPECT_EQ(store.writes, 2); // one write per recorded tag, changed or not

    // Removed tags are appended at the end, and "Work", which is still present, is not added
    // twice.
    revert(Undo::RemoveTags { "/x", { "Work", "Old", "Paid" } }, store);
    EXPECT_EQ(store.tags["/x"], (std::vector<std::string> { "Work", "Old", "Paid" }));

    // The reset also matters for the failure below, which counts from here: the empty record adds
    // no write.
    store.writes = 0;
    revert(Undo::AddTags { "/x", {} }, store);
    EXPECT_EQ(store.writes, 0);

    // A failed write stops the reversal; the tags before it stay reverted.
    store.failingWrite = 2;
    // Removing "Old" is write 1 and succeeds; removing "Paid" is write 2 and throws, so "Paid"
    // stays.
    EXPECT_THROW(revert(Undo::AddTags { "/x", { "Old", "Paid" } }, store), std::runtime_error);
    EXPECT_EQ(store.tags["/x"], (std::vector<std::string> { "Work", "Paid" }));

    store.colors["/x"] = "Red";
    revert(Undo::Color { "/x", "" }, store);
    EXPECT_EQ(store.colors["/x"], "");

    // Every colour label comes back in its place; one set since goes.
    store.failingWrite = 0;
    store.tags["/y"] = { "Work", "Red\n6", "Paid" };
    // Dropping "Red\n6" leaves Work, Paid. Blue goes in at 0, then Green at 2 of the list as it
    // stands by then, between Work and Paid.
    revert(Undo::Color { "/y", "blue", std::vector<Undo::Color::Label> { { "Blue\n4", 0 }, { "Green\n2", 2 } }, true },
        store);
    EXPECT_EQ(store.tags["/y"], (std::vector<std::string> { "Blue\n4", "Work", "Green\n2", "Paid" }));
    // A file that had no tag is left without any.
    store.tags["/z"] = { "Red\n6" };
    revert(Undo::Color { "/z", "", std::vector<Undo::Color::Label> {}, false }, store);
    // Asks with `contains`, since `[]` or `read` would create the entry whose absence is being
    // checked.
    EXPECT_FALSE(store.tags.contains("/z"));
}

TEST(Undo, RevertingMovesAndTheUndoable)
{
    test::TempDir root;
    const test::TestFileSystem fs(root / "media");
    // The former folder was deleted meanwhile: it is made again.
    writeFile(root / "moved.txt", "m");
    // The first path is where the file returns to, the second where it is now. Both missing folder
    // levels have to be created.
    revert(Undo::Move { root / "gone/deeper/moved.txt", root / "moved.txt" }, fs);
    EXPECT_EQ(readFile(root / "gone/deeper/moved.txt"), "m");

    // Another file took the former name: nothing moves.
    writeFile(root / "b.txt", "b");
    writeFile(root / "a.txt", "other");
    EXPECT_EQ(test::actionFailure([&] {
        revert(Undo::Move { root / "a.txt", root / "b.txt" }, fs);
    }),
        "cannot restore " + root / "a.txt" + ": a file already exists there");
    EXPECT_EQ(readFile(root / "a.txt"), "other");
    EXPECT_EQ(readFile(root / "b.txt"), "b");

    // Here nothing exists at the current path, so the failure comes from the file system and not
    // from a name clash.
    EXPECT_THROW(revert(Undo::Move { root / "c.txt", root / "vanished.txt" }, fs), FileSystemError);
    EXPECT_EQ(test::actionFailure([&] { revert(Undo::none(), fs); }), "this action cannot be undone");
}
