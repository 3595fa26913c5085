/*
 * Checks what adding, removing and colouring tags does to the list stored with a real file, and
 * what the undo records bring back. The round-trip tests set a starting list with
 * FinderTags::write, run an action that returns an Applied, read the list again through tags(),
 * and hand the record to revert, in the table tests after a trip through JSON text. A coloured tag
 * is stored as its name, a newline and a colour number, and much of the tables turns on when two
 * such entries count as the same. The failure tests check the error's text and that the stored
 * value survives, up to the tags written before the failure.
 */
#include "actions/TagActions.h"

#include "actions/ActionTestSupport.h"
#include "actions/Revert.h"
#include "conditions/FinderTags.h"
#include "platform/ExtendedAttributes.h"
#include "support/PropertyLists.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

using namespace mirabo;
using namespace mirabo::ActionExecutor;

namespace {

using Tags = std::vector<std::string>;

// "é" precomposed, and as "e" with a combining acute accent.
const std::string composed = "caf\xC3\xA9";
const std::string decomposed = "cafe\xCC\x81";

Action tagAction(ActionKind kind, const Tags& tags)
{
    return test::makeAction(kind, { { "tags", JSONValue::stringArray(tags) } });
}

// Without a colour the key is left out, which is a different input from an empty string; the tests
// use both, and both mean no label.
Action colorAction(std::optional<std::string> color)
{
    JSONValue::Object params;
    if (color)
        params["color"] = *color;
    return test::makeAction(ActionKind::setColorLabel, std::move(params));
}

// A real file in a temporary folder; the tags live in its extended attribute.
class TagActions : public ::testing::Test {
protected:
    // The file has to exist before the probe can set an attribute on it. A skip in SetUp keeps
    // gtest from running the test's body.
    void SetUp() override
    {
        test::writeFile(file, "x");
        if (!test::takesUserXattrs(file))
            GTEST_SKIP() << "the temporary folder's file system does not take user extended attributes";
    }

    Tags tags() const { return FinderTags::read(file); }

    // Declared before file, whose initialiser uses it: members are initialised in the order of
    // their declaration.
    test::TempDir dir;
    std::string file = dir / "doc.txt";
};

} // namespace

TEST(TagParams, ListsAndTheLegacyKey)
{
    // An array under "tags" settles the matter even when it is empty; "tag" is read when "tags" is
    // absent or no array. Elements that are not strings are passed over, so { "A", 2, "B" } gives
    // A and B. An empty "tag" is one empty tag, not none.
    const std::pair<JSONValue, Tags> cases[] = {
        { JSONValue::Object { { "tags", JSONValue::Array { "A", 2, "B" } } }, { "A", "B" } },
        { JSONValue::Object { { "tags", JSONValue::Array {} }, { "tag", "Old" } }, {} },
        { JSONValue::Object { { "tags", "A" }, { "tag", "Old" } }, { "Old" } },
        { JSONValue::Object { { "tag", "" } }, { "" } },
        { JSONValue::Object { { "tag", 3 } }, {} },
        { JSONValue::Object {}, {} },
        { JSONValue::Array { "A" }, {} },
        // Taken as stored: untrimmed, repeated, empty.
        { JSONValue::Object { { "tags", JSONValue::Array { " A", "A", "A", "" } } }, { " A", "A", "A", "" } },
    };
    for (const auto& [params, expected] : cases)
        EXPECT_EQ(paramTags(test::makeActionWithParams(ActionKind::addTag, params)), expected) << params.jsonString();
}

TEST_F(TagActions, AddingATagTwiceThenUndoingLeavesNoTag)
{
    // The second A finds the first already there, so the record lists it once and a single removal
    // undoes the action.
    const Applied applied = applyTags(tagAction(ActionKind::addTag, { "A", "A" }), file, true);
    EXPECT_EQ(applied, (Applied { file, Undo::AddTags { file, { "A" } }, std::nullopt }));
    EXPECT_EQ(tags(), Tags { "A" });

    revert(applied.undo);
    EXPECT_EQ(tags(), Tags {});
}

TEST_F(TagActions, AddAndRemoveRecordOnlyWhatChanged)
{
    // The field changed is what the record must hold, and afterUndo can differ from before, since
    // undoing a removal appends: taking Work from { "Work\n4", "Inbox" } and undoing gives {
    // "Inbox", "Work\n4" }.
    struct Case {
        Tags before;
        bool add;
        Tags param;
        Tags after;
        Tags changed;
        Tags afterUndo;
    };
    // In the first row both tags were there before, so the record is empty and undoing must not
    // take them away. "Work\nx" is not a coloured Work, as x is no number, and "Workshop\n4"
    // merely begins alike. Of two equal entries both are removed but one is recorded, so { "A",
    // "X", "A" } comes back as { "X", "A" }. With the two spellings of é, the stored one is kept
    // and recorded.
    const Case cases[] = {
        { { "A", "B" }, true, { "A", "B" }, { "A", "B" }, {}, { "A", "B" } },
        // A coloured tag of the same name is another tag.
        { { "Work\n4" }, true, { "Work" }, { "Work\n4", "Work" }, { "Work" }, { "Work\n4" } },
        { { "Red\n6", "Inbox" }, true, { "Inbox", "Paid" }, { "Red\n6", "Inbox", "Paid" }, { "Paid" },
            { "Red\n6", "Inbox" } },
        { { composed }, true, { decomposed }, { composed }, {}, { composed } },
        { { "B" }, false, { "A", "B" }, {}, { "B" }, { "B" } },
        // Removing a name takes its coloured entries too; the record keeps
        // them as stored, so that undoing brings the colour back.
        { { "Work\n4", "Work" }, false, { "Work" }, {}, { "Work\n4", "Work" }, { "Work\n4", "Work" } },
        { { "Work\n4", "Inbox" }, false, { "Work" }, { "Inbox" }, { "Work\n4" }, { "Inbox", "Work\n4" } },
        { { "Work\nx", "Workshop\n4" }, false, { "Work" }, { "Work\nx", "Workshop\n4" }, {},
            { "Work\nx", "Workshop\n4" } },
        { { "A", "X", "A" }, false, { "A", "A" }, { "X" }, { "A" }, { "X", "A" } },
        { { decomposed, "X" }, false, { composed }, { "X" }, { decomposed }, { "X", decomposed } },
        { { "Inbox" }, false, {}, { "Inbox" }, {}, { "Inbox" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before) + (c.add ? " + " : " - ") + testing::PrintToString(c.param));
        FinderTags::write(file, c.before);
        const auto kind = c.add ? ActionKind::addTag : ActionKind::removeTag;
        const Applied applied = applyTags(tagAction(kind, c.param), file, c.add);
        EXPECT_EQ(tags(), c.after);
        // Records are named for what was done: reverting AddTags takes its tags away, reverting
        // RemoveTags puts them back.
        const Undo expected
            = c.add ? Undo(Undo::AddTags { file, c.changed }) : Undo(Undo::RemoveTags { file, c.changed });
        EXPECT_EQ(applied, (Applied { file, expected, std::nullopt }));

        // Goes through text as a saved record would, so the newline, the colour number and the
        // exact spelling have to survive the trip.
        revert(Undo::fromJSON(JSONValue::parse(applied.undo.toJSON().jsonString())));
        EXPECT_EQ(tags(), c.afterUndo);
    }
}

TEST_F(TagActions, ColourLabelsKeepTheOtherTags)
{
    using Label = Undo::Color::Label;
    // The field previous is the first label's colour in lower case. Each entry of labels pairs a
    // stored label with its index in the list before the change: in { "grey\n1", "keep", "Blue\n4"
    // } they stand at 0 and 2.
    struct Case {
        std::optional<Tags> before; // none: the file has no tag attribute
        std::optional<std::string> color;
        Tags after;
        std::string previous;
        std::vector<Label> labels;
    };
    // The new label goes to the end, so blue on { "Red\n6", "Inbox" } gives { "Inbox", "Blue\n4"
    // }. The colour is matched in whatever case and stored capitalised. No colour, an empty one or
    // a word that is no colour just takes the labels away.
    const Case cases[] = {
        { Tags { "Red\n6", "Inbox" }, "blue", { "Inbox", "Blue\n4" }, "red", { { "Red\n6", 0 } } },
        { Tags { "Red\n6", "Inbox" }, "Purple", { "Inbox", "Purple\n3" }, "red", { { "Red\n6", 0 } } },
        { Tags { "Inbox", "Green\n2" }, std::nullopt, { "Inbox" }, "green", { { "Green\n2", 1 } } },
        { Tags { "Inbox" }, "", { "Inbox" }, "", {} },
        // A custom name with a colour number is no colour label.
        { Tags { "Urgent\n6", "Inbox" }, "GREY", { "Urgent\n6", "Inbox", "Grey\n1" }, "", {} },
        // Every label comes back, each in its place among the other tags.
        { Tags { "grey\n1", "keep", "Blue\n4" }, "Invoices", { "keep" }, "grey",
            { { "grey\n1", 0 }, { "Blue\n4", 2 } } },
        { Tags { "keep", "Blue\n4", "Green\n2" }, "red", { "keep", "Red\n6" }, "blue",
            { { "Blue\n4", 1 }, { "Green\n2", 2 } } },
        // A file without tags is left without the attribute.
        { std::nullopt, "red", { "Red\n6" }, "", {} },
        { Tags {}, "red", { "Red\n6" }, "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before) + " " + c.color.value_or("<none>"));
        // A missing attribute and an empty list are two different states on disk, so the first is
        // made by deleting what the case before left.
        if (c.before)
            FinderTags::write(file, *c.before);
        else
            ASSERT_EQ(extendedAttributes::remove(file, FinderTags::attributeName), 0);
        const Applied applied = setColor(colorAction(c.color), file);
        // Both of those states count as having no tags, and for both the undo takes the attribute
        // away instead of storing an empty list.
        const bool hadTags = c.before && !c.before->empty();
        EXPECT_EQ(applied, (Applied { file, Undo::Color { file, c.previous, c.labels, hadTags }, std::nullopt }));
        EXPECT_EQ(tags(), c.after);

        revert(Undo::fromJSON(JSONValue::parse(applied.undo.toJSON().jsonString())));
        if (hadTags) {
            // Unlike the undo of a tag removal, this restores the exact order, thanks to the
            // recorded indexes.
            EXPECT_EQ(tags(), *c.before);
        } else {
            EXPECT_EQ(extendedAttributes::read(file, FinderTags::attributeName), std::nullopt);
        }
    }
}

// Records written before every label was kept hold the first colour alone,
// and put back that one.
TEST_F(TagActions, OldColourRecordsUndoAsTheyDid)
{
    FinderTags::write(file, { "keep", "Red\n6" });
    // This record has neither labels nor a word on earlier tags. Undoing drops the present Red and
    // appends the label for "blue" at the end, leaving keep alone.
    revert(Undo::fromJSON(JSONValue::parse(R"({"kind":"color","path":")" + file + R"(","previous":"blue"})")));
    EXPECT_EQ(tags(), (Tags { "keep", "Blue\n4" }));
}

TEST_F(TagActions, WouldChange)
{
    FinderTags::write(file, { "Work\n4", "Red\n6", "Inbox" });
    const std::string plain = dir / "plain.txt";
    test::writeFile(plain, "x");
    // Adding Work is a change although "Work\n4" is there, because the coloured tag is another
    // one; removing Work is a change because it takes that coloured tag. A rename to "{name}"
    // yields the name the file has. Where the outcome cannot be told in advance, as for a script
    // or a pattern that throws, the answer is true.
    const std::tuple<Action, std::string, bool> cases[] = {
        { tagAction(ActionKind::addTag, { "Inbox" }), file, false },
        { tagAction(ActionKind::addTag, {}), file, false },
        { tagAction(ActionKind::addTag, { "Inbox", "New" }), file, true },
        { tagAction(ActionKind::addTag, { "Work" }), file, true },
        { tagAction(ActionKind::removeTag, { "Missing" }), file, false },
        { tagAction(ActionKind::removeTag, {}), file, false },
        { tagAction(ActionKind::removeTag, { "Missing", "Inbox" }), file, true },
        { tagAction(ActionKind::removeTag, { "Work" }), file, true },
        { tagAction(ActionKind::removeTag, { "Red" }), file, true },
        { colorAction("Red"), file, false },
        { colorAction("blue"), file, true },
        { colorAction(std::nullopt), file, true },
        { colorAction(std::nullopt), plain, false },
        { colorAction("Invoices"), plain, true },
        { test::makeAction(ActionKind::rename, { { "pattern", "{name}" } }), file, false },
        { test::makeAction(ActionKind::rename, { { "pattern", "{name}-1" } }), file, true },
        { test::makeAction(ActionKind::rename, {}), file, true }, // the empty pattern throws
        { test::makeAction(ActionKind::runScript, {}), file, true },
    };
    for (const auto& [action, path, expected] : cases)
        EXPECT_EQ(wouldChange(action, path), expected) << action.params.jsonString() << " on " << path;
}

TEST_F(TagActions, WriteFailures)
{
    const std::string missing = dir / "gone.txt";
    // Removing has the same message as adding: a missing file has no tag to take away, but that
    // must not pass for success.
    const std::string message = "failed to write tags xattr on " + missing + ": errno " + std::to_string(ENOENT);
    const std::function<void()> writes[] = {
        [&] { applyTags(tagAction(ActionKind::addTag, { "A" }), missing, true); },
        [&] { applyTags(tagAction(ActionKind::removeTag, { "A" }), missing, false); },
        [&] { setColor(colorAction("red"), missing); },
        [&] {
            revert(Undo::AddTags { missing, { "A" } });
        },
    };
    for (const auto& write : writes) {
        try {
            write();
            ADD_FAILURE() << "wrote tags on a missing file";
        } catch (const FinderTagsError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }

    // The second tag is too large for any file system's attribute: the
    // first stays written, and no undo record comes back.
    const Action add = tagAction(ActionKind::addTag, { "A", std::string(70000, 'x'), "C" });
    EXPECT_THROW(applyTags(add, file, true), FinderTagsError);
    EXPECT_EQ(tags(), Tags { "A" });
}

// Values another program may leave in the attribute that do not read as a
// list of tags: the actions refuse to write over them, since they would keep
// only the new tag and lose every other.
TEST_F(TagActions, StoredTagsThatCannotBeReadAreNeverReplaced)
{
    const std::string attribute = FinderTags::attributeName;
    // A well-formed property list that is readable but for one element. Writing back just its
    // strings would lose the number, so it has to be refused as a whole like the other two values.
    const std::string withNumber = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<plist version=\"1.0\"><array><string>Work\n4</string>"
                                   "<string>Invoices</string><integer>5</integer></array></plist>\n";
    const std::string damagedValues[] = { withNumber, "not a property list", test::nulInUtf16PropertyList() };
    // Covers the undo paths and the single-tag call as well as the actions, since each of them
    // reads the list and writes it back.
    const std::function<void()> changes[] = {
        [&] { applyTags(tagAction(ActionKind::addTag, { "Paid" }), file, true); },
        [&] { applyTags(tagAction(ActionKind::removeTag, { "Invoices" }), file, false); },
        [&] { setColor(colorAction("red"), file); },
        [&] { setColor(colorAction(std::nullopt), file); },
        [&] {
            revert(Undo::AddTags { file, { "Invoices" } });
        },
        [&] {
            revert(Undo::RemoveTags { file, { "Paid" } });
        },
        [&] { FinderTags::apply(file, "Paid", true); },
    };
    for (const auto& damaged : damagedValues) {
        // Written once for all the changes: as each must leave the value alone, the next still
        // meets the same bytes.
        ASSERT_EQ(extendedAttributes::write(file, attribute, damaged), 0);
        for (size_t i = 0; i < std::size(changes); ++i) {
            try {
                changes[i]();
                ADD_FAILURE() << "change " << i << " wrote over " << damaged;
            } catch (const FinderTagsError& error) {
                EXPECT_EQ(std::string(error.what()),
                    "failed to write tags xattr on " + file
                        + ": the stored tags cannot be read, so they were left as "
                          "they are");
            }
            // Compares the raw bytes, because reading through FinderTags would show no tags
            // whether the value was kept or lost.
            EXPECT_EQ(extendedAttributes::read(file, attribute), damaged) << "change " << i;
        }
        // Conditions still read such a value as no tags.
        EXPECT_EQ(tags(), Tags {});
    }
}

TEST_F(TagActions, ATagThatIsNotTextFailsAsATagsError)
{
    FinderTags::write(file, { "Inbox" });
    // The first is a lead byte with nothing after it, so it is not UTF-8. The second needs its
    // length of 3, or the string would end at the NUL and be a plain "a". Both must raise the tags
    // error and leave Inbox in place.
    for (const auto& bad : { std::string("caf\xE9"), std::string("a\0b", 3) }) {
        try {
            applyTags(tagAction(ActionKind::addTag, { bad }), file, true);
            ADD_FAILURE() << "wrote a tag that is not text";
        } catch (const FinderTagsError& error) {
            EXPECT_EQ(
                std::string(error.what()), "failed to write tags xattr on " + file + ": a tag is not valid UTF-8 text");
        }
        EXPECT_EQ(tags(), Tags { "Inbox" });
    }
}
