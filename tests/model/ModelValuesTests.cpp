/*
 * Checks the model's value types: when two of them count as equal, and how they are written to and
 * read from keyed JSON. Two sample builders supply a filled rule and a filled history entry, and
 * each test copies one and changes a single aspect. The round-trip test relies on the equality
 * rules that the first test establishes. The last test damages valid JSON one member at a time and
 * checks which changes the reader refuses.
 */
#include "model/ModelCoding.h"
#include "model/ModelValues.h"

#include <gtest/gtest.h>

#include <functional>

using namespace mirabo;

namespace {

using O = JSONValue::Object;
using A = JSONValue::Array;

// Gives a rule with every nested list filled except the unsupported parts, which stay empty so
// that the rule counts as supported.
Rule sampleRule()
{
    Rule rule { "R", "F", "Invoices", true, ConditionMatch::any, 2, {}, {}, 3, "2024-03-05T08:35:09Z", {} };
    // Each condition repeats the id "R" of its rule; the actions below do the same and also carry
    // their positions 0, 1 and 2.
    rule.conditions = {
        { "C1", "R", ConditionKind::extension_, Operator::is, "pdf" },
        { "C2", "R", ConditionKind::contents, Operator::matchesRegex, "Invoice #\\d+" },
    };
    // Covers three parameter shapes: plain strings, a nested array with non-ASCII text, and a null
    // value for an action without parameters.
    rule.actions = {
        { "A1", "R", ActionKind::moveToFolder, O { { "destination", "~/Invoices" }, { "on_conflict", "rename" } }, 0 },
        { "A2", "R", ActionKind::addTag, O { { "tags", A { "Paid", "caf\u00E9" } } }, 1 },
        { "A3", "R", ActionKind::delete_, JSONValue(), 2 },
    };
    return rule;
}

// Every optional field is set here, so tests for absent values clear them on a copy. The two
// closing integers are a negative number and 2^53, the largest magnitude the keyed form accepts.
HistoryEntry sampleEntry()
{
    return { "H", "B", "R", "Invoices", ActionKind::moveToFolder, "/home/u/Downloads/a.pdf", "/home/u/Invoices/a.pdf",
        O { { "kind", "move" }, { "from", "/home/u/Downloads/a.pdf" } }, true, HistoryStatus::applied, "Moved",
        "2024-03-05T08:35:09Z", int64_t { -2049 }, int64_t { 9007199254740992 } };
}

} // namespace

TEST(ModelValues, EqualityDistinguishesWhatMatters)
{
    const Rule rule = sampleRule();
    EXPECT_TRUE(rule.isSupported());

    // A single entry in the unsupported parts is enough to make the rule unsupported, and the list
    // takes part in equality.
    Rule unsupported = rule;
    unsupported.unsupportedParts = { "size" };
    EXPECT_FALSE(unsupported.isSupported());
    EXPECT_NE(rule, unsupported);

    // An absent depth means every level, while 0 means only the folder's own items. Treating
    // absent as zero would change which files a rule reaches.
    Rule everyLevel = rule, ownItems = rule;
    everyLevel.recursionDepth = std::nullopt;
    ownItems.recursionDepth = 0;
    EXPECT_NE(everyLevel, ownItems);

    Rule decomposed = rule; // canonically equivalent text is the same text
    decomposed.actions[1].params = O { { "tags", A { "Paid", "cafe\u0301" } } };
    EXPECT_EQ(rule, decomposed);

    // Conditions form an ordered list, so swapping two of them gives a different rule.
    Rule reordered = rule;
    std::swap(reordered.conditions[0], reordered.conditions[1]);
    EXPECT_NE(rule, reordered);

    // An absent id and an empty id are different states, and the same holds for the message below;
    // neither may be folded into the other.
    HistoryEntry noRule = sampleEntry(), emptyRule = sampleEntry();
    noRule.ruleId = std::nullopt;
    emptyRule.ruleId = "";
    EXPECT_NE(noRule, emptyRule);

    HistoryEntry noMessage = sampleEntry(), emptyMessage = sampleEntry();
    noMessage.message = std::nullopt;
    emptyMessage.message = "";
    EXPECT_NE(noMessage, emptyMessage);

    // Device number 0 is a real value, so it must not stand for an unknown device.
    WatchedPathState unknownDevice { "/p", std::nullopt, 1, "1-2-3", "t" }, deviceZero { "/p", 0, 1, "1-2-3", "t" };
    EXPECT_NE(unknownDevice, deviceZero);
}

TEST(ModelCoding, KeyedFormRoundTrips)
{
    const Rule rule = sampleRule();
    // Clears all four optional fields. The undo value is not optional: it is set to JSON null,
    // which has to be written and read as such.
    HistoryEntry sparse = sampleEntry();
    sparse.ruleId = std::nullopt;
    sparse.message = std::nullopt;
    sparse.resultVolumeId = std::nullopt;
    sparse.resultFileId = std::nullopt;
    sparse.undo = JSONValue();
    // Uses false and a negative number, values that a reader relying on defaults would be likely
    // to lose.
    const WatchedFolder folder { "F", "/home/u/Downloads", false, -1, "2024-01-01T00:00:00Z" };
    const WatchedPathState state { "/home/u/a.pdf", 2049, 131, "10-1700000000-5", "2024-01-01T00:00:00Z" };
    // The three optional fields are all absent, the counterpart of the filled state above.
    const WatchedPathState bare { "/home/u/b.pdf", std::nullopt, std::nullopt, std::nullopt, "t" };
    const RuleRunStats stats { "~Old rule", "Old rule", 12, 0 };

    // Through the text form as well, so key names and number forms survive
    // what a file would hold.
    const auto viaText = [](const JSONValue& value) { return JSONValue::parse(value.jsonString()); };
    // Goes from value to JSON to text and back again, then compares whole values, so a lost or
    // renamed field on either side shows up as inequality.
    EXPECT_EQ(fromJSON<Rule>(viaText(toJSON(rule))), rule);
    EXPECT_EQ(fromJSON<HistoryEntry>(viaText(toJSON(sampleEntry()))), sampleEntry());
    EXPECT_EQ(fromJSON<HistoryEntry>(viaText(toJSON(sparse))), sparse);
    EXPECT_EQ(fromJSON<WatchedFolder>(viaText(toJSON(folder))), folder);
    EXPECT_EQ(fromJSON<WatchedPathState>(viaText(toJSON(state))), state);
    EXPECT_EQ(fromJSON<WatchedPathState>(viaText(toJSON(bare))), bare);
    EXPECT_EQ(fromJSON<RuleRunStats>(viaText(toJSON(stats))), stats);

    // The repeated " is" checks that the list keeps its order and duplicates rather than being
    // treated as a set. The leading space must survive as well.
    Rule everyLevel = rule;
    everyLevel.recursionDepth = std::nullopt;
    everyLevel.unsupportedParts = { " is", "size", " is" };
    EXPECT_EQ(fromJSON<Rule>(toJSON(everyLevel)), everyLevel);

    // Field names are the keys; enumerations are raw values; absent optionals
    // leave no key behind.
    const auto condition = toJSON(rule.conditions[1]);
    // The key is "operator", a reserved word in C++, so it cannot be spelt the same as the member
    // it comes from. The reader tests below confirm that "op" is not accepted in its place.
    EXPECT_EQ(condition["operator"]->stringValue(), "matches_regex");
    EXPECT_EQ(condition["kind"]->stringValue(), "contents");
    EXPECT_EQ(toJSON(rule)["conditionMatch"]->stringValue(), "any");
    EXPECT_EQ(toJSON(rule)["recursionDepth"]->numberPayload(), 2.0);
    // The missing key is what carries the meaning "every level" in the keyed form.
    EXPECT_EQ(toJSON(everyLevel)["recursionDepth"], nullptr);
    const auto sparseObject = toJSON(sparse);
    for (const char* key : { "ruleId", "message", "resultVolumeId", "resultFileId" })
        EXPECT_EQ(sparseObject[key], nullptr) << key;
    // Unlike an absent optional, a null undo keeps its key; the reader refuses an entry that lacks
    // it.
    EXPECT_TRUE(sparseObject["undo"]->isNull());
    EXPECT_EQ(toJSON(sampleEntry())["status"]->stringValue(), "applied");
    EXPECT_EQ(toJSON(rule.actions[2])["kind"]->stringValue(), "delete");
}

TEST(ModelCoding, ReadingErrors)
{
    // Returns a copy of an object with one member replaced or removed. An empty optional erases
    // the key, whereas an optional holding a null value stores null, so the two depth cases below
    // really test different inputs. The value passed in must be an object, because its payload is
    // dereferenced unchecked.
    const auto withMember = [](JSONValue value, const std::string& key, std::optional<JSONValue> member) {
        auto object = *value.objectPayload();
        if (member)
            object.insert_or_assign(key, *member);
        else
            object.erase(key);
        return JSONValue(std::move(object));
    };
    // These bases are valid as they stand, so a failure in a case comes from the one member it
    // changes.
    const auto rule = toJSON(sampleRule());
    const auto entry = toJSON(sampleEntry());
    const auto condition = toJSON(sampleRule().conditions[0]);

    // Each read is held as a function so that it runs inside the exception check and not while the
    // table is being built.
    struct Case {
        const char* what;
        std::function<void()> read;
        bool fails;
    };
    // The keyed reader is strict where the database conversion is lenient: an unknown enumeration
    // text is an error, not a fallback. It converts no types either, so 1 is not a boolean, "2" is
    // not a number and 1.5 is not a depth. Only the optional depth may be null or missing.
    const Case cases[] = {
        { "rule without folderId", [&] { fromJSON<Rule>(withMember(rule, "folderId", std::nullopt)); }, true },
        { "rule without unsupportedParts", [&] { fromJSON<Rule>(withMember(rule, "unsupportedParts", std::nullopt)); },
            true },
        { "match mode Any", [&] { fromJSON<Rule>(withMember(rule, "conditionMatch", JSONValue("Any"))); }, true },
        { "enabled as 1", [&] { fromJSON<Rule>(withMember(rule, "enabled", JSONValue(1))); }, true },
        { "fractional depth", [&] { fromJSON<Rule>(withMember(rule, "recursionDepth", JSONValue(1.5))); }, true },
        { "depth as text", [&] { fromJSON<Rule>(withMember(rule, "recursionDepth", JSONValue("2"))); }, true },
        { "depth null", [&] { fromJSON<Rule>(withMember(rule, "recursionDepth", JSONValue())); }, false },
        { "depth missing", [&] { fromJSON<Rule>(withMember(rule, "recursionDepth", std::nullopt)); }, false },
        { "unknown operator", [&] { fromJSON<Condition>(withMember(condition, "operator", JSONValue(" is"))); }, true },
        { "op instead of operator",
            [&] {
                fromJSON<Condition>(withMember(withMember(condition, "operator", std::nullopt), "op", JSONValue("is")));
            },
            true },
        { "unknown kind in a nested condition",
            [&] {
                // Works on a copy of the array and spoils only the second condition, so the error
                // has to travel out of the nested read to the rule.
                auto conditions = *rule["conditions"]->arrayValue();
                conditions[1] = withMember(conditions[1], "kind", JSONValue("size"));
                fromJSON<Rule>(withMember(rule, "conditions", JSONValue(conditions)));
            },
            true },
        { "status pending", [&] { fromJSON<HistoryEntry>(withMember(entry, "status", JSONValue("pending"))); }, true },
        { "entry without undo", [&] { fromJSON<HistoryEntry>(withMember(entry, "undo", std::nullopt)); }, true },
        { "file id 2^63",
            [&] { fromJSON<HistoryEntry>(withMember(entry, "resultFileId", JSONValue(9223372036854775808.0))); },
            true },
        // The writer's bound holds for reading too: 2^53 + 2 is a double, but
        // one that 2^53 + 1 would also have been written as.
        { "file id 2^53 + 2",
            [&] { fromJSON<HistoryEntry>(withMember(entry, "resultFileId", JSONValue(9007199254740994.0))); }, true },
        { "file id -(2^53 + 2)",
            [&] { fromJSON<HistoryEntry>(withMember(entry, "resultFileId", JSONValue(-9007199254740994.0))); }, true },
        { "file id 2^53",
            [&] { fromJSON<HistoryEntry>(withMember(entry, "resultFileId", JSONValue(9007199254740992.0))); }, false },
        { "not an object", [&] { fromJSON<WatchedFolder>(JSONValue(A {})); }, true },
        { "file id beyond 2^53 written",
            [&] {
                // The value is 2^53 + 1, which a double cannot hold and would round to 2^53. The
                // writer has to throw instead of storing the id of a different file.
                auto big = sampleEntry();
                big.resultFileId = int64_t { 9007199254740993 };
                toJSON(big);
            },
            true },
    };
    for (const auto& c : cases) {
        // The expected exception type matters: any other type also fails the case, so callers can
        // rely on catching this one.
        if (c.fails)
            EXPECT_THROW(c.read(), ModelCodingError) << c.what;
        else
            EXPECT_NO_THROW(c.read()) << c.what;
    }
}
