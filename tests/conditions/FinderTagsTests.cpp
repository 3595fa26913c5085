/*
 * Checks how Finder tags are read, changed and matched by conditions. A stored tag is one string,
 * a name optionally followed by a line feed and a colour number, as in "Work\n4". Some tests write
 * or read the attribute with python's plistlib, so that the encoding is checked against another
 * program; the others go through FinderTags in both directions. Reading for display or for
 * conditions treats an unreadable value as no tags, while the changing calls throw, so that they
 * do not overwrite tags they could not see.
 */
#include "Fixtures.h"

#include "conditions/ConditionEvaluator.h"
#include "conditions/FinderTags.h"
#include "platform/ExtendedAttributes.h"
#include "support/PropertyLists.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// Spelled out rather than taken from FinderTags, so the plistlib tests fail if the name used there
// changes.
const std::string tagAttribute = "user.com.apple.metadata:_kMDItemUserTags";

class FinderTagsTest : public XattrTest {
protected:
    FinderTagsTest()
        : XattrTest("doc.txt")
    {
    }

    void writeWithPlistlib(const std::string& literal, const std::string& format = "FMT_BINARY")
    {
        writePropertyList(tagAttribute, literal, format);
    }

    // The attribute decoded by plistlib, printed as JSON.
    std::string readWithPlistlib()
    {
        // json.dumps writes a line feed inside a tag as a backslash and an n, and print ends the
        // output with a real line feed. Expected strings must contain both.
        const auto result = runProgram({ "python3", "-c",
            "import json, os, plistlib, sys\n"
            "print(json.dumps(plistlib.loads(os.getxattr(sys.argv[1], sys.argv[2]))))",
            file, tagAttribute });
        EXPECT_EQ(result.exitCode, 0) << "plistlib could not read the attribute";
        return result.output;
    }
};

using Tags = std::vector<std::string>;

TEST_F(FinderTagsTest, ReadsListsWrittenByAnotherProgramInBothEncodings)
{
    // The doubled backslashes reach Python as escapes, so the second tag holds a real line feed.
    // In the binary format plistlib stores the accented name as UTF-16, which makes the reader
    // convert it.
    writeWithPlistlib("['Work', 'Red\\n6', 'caf\\u00e9']");
    EXPECT_EQ(FinderTags::read(file), (Tags { "Work", "Red\n6", "caf\u00e9" }));
    writeWithPlistlib("['Inbox']", "FMT_XML");
    EXPECT_EQ(FinderTags::read(file), Tags { "Inbox" });
}

TEST_F(FinderTagsTest, ValuesThatAreNotStringArraysReadAsNoTags)
{
    // One element that is not a string spoils the whole list, unlike a where-from list, which just
    // drops such elements.
    writeWithPlistlib("['Work', 3]");
    EXPECT_EQ(FinderTags::read(file), Tags {});
    writeWithPlistlib("{'a': 'b'}");
    EXPECT_EQ(FinderTags::read(file), Tags {});
    ASSERT_EQ(extendedAttributes::write(file, tagAttribute, "not a plist"), 0);
    EXPECT_EQ(FinderTags::read(file), Tags {});
    EXPECT_EQ(FinderTags::read(dir / "missing"), Tags {});

    // A damaged value is left as it is: the next change refuses to replace
    // tags it cannot see.
    writeWithPlistlib("['Work\\n4', 'Invoices', 5]");
    // Keeps the raw bytes, because read would report no tags both before and after an unwanted
    // rewrite.
    const auto damaged = extendedAttributes::read(file, tagAttribute);
    EXPECT_THROW(FinderTags::apply(file, "A", true), FinderTagsError);
    EXPECT_THROW(FinderTags::setColorLabel(file, "red"), FinderTagsError);
    EXPECT_THROW(FinderTags::readForChange(file), FinderTagsError);
    EXPECT_EQ(extendedAttributes::read(file, tagAttribute), damaged);
    // No attribute is no tags, not a damaged value.
    writeFile(dir / "other", "x");
    EXPECT_EQ(FinderTags::readForChange(dir / "other"), Tags {});
}

// A string holding a NUL makes libplist's string accessor assert; the value
// must read as unreadable instead, for the conditions and the actions alike.
TEST_F(FinderTagsTest, AStringHoldingANulIsUnreadableWithoutEndingTheProcess)
{
    const auto crafted = nulInUtf16PropertyList();
    const std::string whereFroms = "user.com.apple.metadata:kMDItemWhereFroms";
    // The same bytes go into both attributes, so tags and download origins are tested on the same
    // unreadable value.
    ASSERT_EQ(extendedAttributes::write(file, tagAttribute, crafted), 0);
    ASSERT_EQ(extendedAttributes::write(file, whereFroms, crafted), 0);
    EXPECT_EQ(FinderTags::read(file), Tags {});
    EXPECT_EQ(FinderTags::currentColorName(file), "");
    EXPECT_THROW(FinderTags::readForChange(file), FinderTagsError);

    using K = ConditionKind;
    using O = Operator;
    // An unreadable value counts as no value: the negative operators hold and the positive ones
    // fail, as for a file without the attribute.
    const std::tuple<K, O, bool> cases[] = {
        { K::tags, O::is, false },
        { K::tags, O::isNot, true },
        { K::colorLabel, O::isNot, true },
        { K::rawWhereFromMetadata, O::contains, false },
        { K::rawWhereFromMetadata, O::doesNotContain, true },
        { K::downloadedFromWebsite, O::startsWith, false },
    };
    for (const auto& [kind, op, expected] : cases)
        EXPECT_EQ(ConditionEvaluator::evaluate(makeCondition(kind, op, "a"), file), expected)
            << rawValue(kind) << " " << rawValue(op);
    // Evaluating conditions and the refused change must leave the stored bytes alone.
    EXPECT_EQ(extendedAttributes::read(file, tagAttribute), crafted);
}

TEST_F(FinderTagsTest, WrittenAttributeIsABinaryListThatOtherProgramsRead)
{
    writeWithPlistlib("['Red\\n6', 'Inbox', 'Work\\n4']");
    // The old label is removed by its name and the new one is appended, so Inbox and Work keep
    // their order. Work stays although its number, 4, is the one that blue uses.
    FinderTags::setColorLabel(file, "blue");

    const auto raw = extendedAttributes::read(file, tagAttribute);
    ASSERT_TRUE(raw);
    // The first eight bytes of a binary property list are its signature and format version.
    EXPECT_EQ(raw->substr(0, 8), "bplist00");
    EXPECT_EQ(readWithPlistlib(), "[\"Inbox\", \"Work\\n4\", \"Blue\\n4\"]\n");
}

TEST_F(FinderTagsTest, ApplyAndColourLabelChanges)
{
    struct Case {
        const char* what;
        Tags stored;
        std::function<void(const std::string&)> change;
        Tags expected;
    };
    // The inner lambda copies the tag, because it is called long after the outer parameter is
    // gone.
    const auto add = [](std::string tag) { return [tag](const std::string& p) { FinderTags::apply(p, tag, true); }; };
    const auto remove
        = [](std::string tag) { return [tag](const std::string& p) { FinderTags::apply(p, tag, false); }; };
    const auto color = [](std::string c) { return [c](const std::string& p) { FinderTags::setColorLabel(p, c); }; };
    // Apply compares the whole stored string, so "Work" and "Work\n4" are different tags, and
    // removal takes out every exact duplicate. A colour change drops the tags whose trimmed name
    // is a colour in any case, whatever their number, then appends the new label. The requested
    // colour is not trimmed: " red" clears Red and Blue but names no colour, so just x is left.
    const Case cases[] = {
        { "add to nothing", {}, add("A"), { "A" } },
        { "remove from nothing", {}, remove("A"), {} },
        { "add beside coloured namesake", { "Work\n4" }, add("Work"), { "Work\n4", "Work" } },
        { "add existing", { "Work", "B" }, add("Work"), { "Work", "B" } },
        { "remove leaves coloured namesake", { "Work\n4", "Work", "X", "Work" }, remove("Work"), { "Work\n4", "X" } },
        { "blue replaces red", { "Red\n6", "Inbox" }, color("blue"), { "Inbox", "Blue\n4" } },
        { "empty removes", { "Red\n6", "Inbox" }, color(""), { "Inbox" } },
        { "capitalised", { "Red\n6", "Inbox" }, color("Purple"), { "Inbox", "Purple\n3" } },
        { "upper case grey", {}, color("GREY"), { "Grey\n1" } },
        { "coloured custom tag stays", { "Urgent\n6" }, color("green"), { "Urgent\n6", "Green\n2" } },
        { "padded uncoloured name is a label", { "  red", "Inbox" }, color("orange"), { "Inbox", "Orange\n7" } },
        { "untrimmed colour removes all, adds none", { "Red\n6", "Blue\n4", "x" }, color(" red"), { "x" } },
    };
    for (const auto& c : cases) {
        // Replaces the whole list, so nothing of the preceding case is left over.
        FinderTags::write(file, c.stored);
        c.change(file);
        EXPECT_EQ(FinderTags::read(file), c.expected) << c.what;
    }
}

TEST_F(FinderTagsTest, CurrentColourIsTheFirstLabelByName)
{
    struct Case {
        Tags stored;
        std::string expected;
    };
    // The name decides, not the number: "Urgent\n6" has red's number but is no label. The first
    // label in list order wins and is reported in lower case. Leading line feeds are stripped
    // before the name is cut at the next one; otherwise "\n\nBlue\n4" would have an empty name.
    const Case cases[] = {
        { {}, "" },
        { { "Urgent\n6" }, "" },
        { { "  red" }, "red" },
        { { "Inbox", "GREY\n1", "Red\n6" }, "grey" },
        { { "\n\nBlue\n4" }, "blue" },
    };
    for (const auto& c : cases) {
        FinderTags::write(file, c.stored);
        EXPECT_EQ(FinderTags::currentColorName(file), c.expected) << testing::PrintToString(c.stored);
    }
    // Both spellings of grey share index 1. The lookup does not trim, which is why setting " red"
    // above adds nothing.
    EXPECT_EQ(FinderTags::colorIndex("Gray"), 1);
    EXPECT_EQ(FinderTags::colorIndex(" red"), std::nullopt);
}

TEST_F(FinderTagsTest, LinksShareTheirTargetsTags)
{
    const auto link = dir / "link";
    // Linux does not let user attributes be set on a symbolic link itself, so the change has to
    // reach the target.
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    FinderTags::apply(link, "Work", true);
    EXPECT_EQ(FinderTags::read(file), Tags { "Work" });
}

TEST_F(FinderTagsTest, FailedWriteCarriesPathAndErrno)
{
    const auto missing = dir / "gone.txt";
    try {
        FinderTags::write(missing, { "A" });
        // Without this the test would pass if the write returned without throwing.
        FAIL() << "write to a missing item succeeded";
    } catch (const FinderTagsError& error) {
        // The number in the text is ENOENT as Linux defines it; the next check compares the same
        // code by its symbolic name.
        EXPECT_EQ(std::string(error.what()), "failed to write tags xattr on " + missing + ": errno 2");
        EXPECT_EQ(error.error(), ENOENT);
    }
}

TEST_F(FinderTagsTest, TagConditionsOnTagsWrittenHere)
{
    struct Case {
        Tags stored;
        ConditionKind kind;
        Operator op;
        std::string value;
        bool expected;
    };
    // For tags, the value and the stored name are compared trimmed and without regard to case, and
    // the colour number is not part of the name. A regular expression sees the lower-case name but
    // is itself left as typed, so "^Work" fails where "^work" matches. For colour labels case is
    // ignored but the value is not trimmed, so "red " fails. Operators that a kind does not
    // support give false, and with no tags the negative operators hold.
    const Case cases[] = {
        { { "Work" }, ConditionKind::tags, Operator::is, " work\t", true },
        { { "Work\n4" }, ConditionKind::tags, Operator::is, "work", true },
        { { "Work" }, ConditionKind::tags, Operator::matchesRegex, "^Work", false },
        { { "Work" }, ConditionKind::tags, Operator::matchesRegex, "^work", true },
        { { "Work" }, ConditionKind::tags, Operator::matchesRegex, "(", false },
        { { "Project X" }, ConditionKind::tags, Operator::contains, "ject", true },
        { { "Project X" }, ConditionKind::tags, Operator::startsWith, "proj", true },
        { { "Project X" }, ConditionKind::tags, Operator::endsWith, "x", true },
        { { "Work" }, ConditionKind::tags, Operator::greaterThan, "work", false },
        { {}, ConditionKind::tags, Operator::isNot, "x", true },
        { {}, ConditionKind::tags, Operator::doesNotContain, "x", true },
        { {}, ConditionKind::tags, Operator::is, "x", false },
        { { "Red\n6" }, ConditionKind::colorLabel, Operator::is, "red", true },
        { { "red" }, ConditionKind::colorLabel, Operator::is, "Red", true },
        { { "Urgent\n6" }, ConditionKind::colorLabel, Operator::is, "red", false },
        { { "Red\n6" }, ConditionKind::colorLabel, Operator::is, "red ", false },
        { {}, ConditionKind::colorLabel, Operator::isNot, "red", true },
        // A custom name typed with a combining accent is the same name.
        { { "Caf\u00E9\n3" }, ConditionKind::colorLabel, Operator::is, "CAFE\u0301", true },
        { { "Caf\u00E9\n3" }, ConditionKind::colorLabel, Operator::isNot, "cafe\u0301", false },
        { { "Red\n6" }, ConditionKind::colorLabel, Operator::contains, "red", false },
    };
    for (const auto& c : cases) {
        FinderTags::write(file, c.stored);
        EXPECT_EQ(ConditionEvaluator::evaluate(makeCondition(c.kind, c.op, c.value), file), c.expected) << rawValue(
            c.kind) << " " << rawValue(c.op) << " '" << c.value << "' on " << testing::PrintToString(c.stored);
    }
}

} // namespace
