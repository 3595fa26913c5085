/*
 * Exercises the rule store against a database, checking what its methods return as well as what
 * the tables hold afterwards. The fixture supplies folders F1 and F2; tests fill them through
 * insert and turn to raw SQL for rows or priorities that insert would not produce. Reading has two
 * paths: list includes disabled and unsupported rules, while executionRules leaves both out. Tests
 * of refused writes generally compare a listing or a row count after the exception with the state
 * before it, so a partial write would show up.
 */
#include "StoreTestSupport.h"

#include "storage/RuleCopyError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// Child identifiers derive from the rule's own, so R1 gets R1-C1 and R1-A1, and several rules can
// share one database without clashing. The creation time is fixed so that whole rules can be
// compared. Priority is left alone because insert assigns it.
Rule makeRule(const std::string& id, const std::string& folderId, const std::string& name = "Rule")
{
    Rule rule;
    rule.id = id;
    rule.folderId = folderId;
    rule.name = name;
    rule.recursionDepth = 0;
    rule.createdAt = "2024-05-01T10:00:00Z";
    rule.conditions = { { id + "-C1", id, ConditionKind::extension_, Operator::is, "pdf" } };
    rule.actions = { { id + "-A1", id, ActionKind::moveToTrash, JSONValue(JSONValue::Object {}), 0 } };
    return rule;
}

class RuleStoreTest : public StoreTest {
protected:
    // Two folders let a test tell per-folder behaviour, such as priority numbering, from behaviour
    // across the whole table, and give copy a source and a target.
    void SetUp() override
    {
        db->folders().insert(folder("F1", "/inbox"));
        db->folders().insert(folder("F2", "/archive"));
    }

    // Counts the whole table regardless of owner, so child rows left behind by a removed or
    // updated rule are noticed even though list would not show them. The table name is
    // concatenated because SQL parameters cannot stand for identifiers.
    int64_t rows(const std::string& table)
    {
        return db->connection().prepare("SELECT COUNT(*) FROM " + table).scalarInt64();
    }

    // A rule as a newer version might have stored it.
    void insertForeignRule(const std::string& id, const std::string& folderId)
    {
        // Raw SQL is needed because the enums in Rule cannot hold these names. The values are
        // positional and must follow the column order of the schema. The rule row goes in before
        // the conditions and actions that refer to it. One condition, C2, is fully known, so the
        // rule mixes readable and unreadable parts.
        db->connection().exec("INSERT INTO rules VALUES ('" + id + "', '" + folderId
            + "', 'From the future', 1, 'ANY', -5, 7, '2024-05-02T00:00:00Z');"
              "INSERT INTO conditions VALUES ('"
            + id + "-C1', '" + id
            + "', 'fourth_dimension', 'resonates_with', 'x');"
              "INSERT INTO conditions VALUES ('"
            + id + "-C2', '" + id
            + "', 'name', 'is', 'ok');"
              "INSERT INTO actions VALUES ('"
            + id + "-A1', '" + id + "', 'teleport', 'not json', 1);");
    }
};

} // namespace

// Takes the kinds from allCases, so a newly added condition or action kind is covered without
// editing the test, provided allCases lists it.
TEST_F(RuleStoreTest, RuleWithEveryConditionAndActionKindRoundTrips)
{
    Rule rule = makeRule("R1", "F1", "Every kind \xE2\x9C\x93");
    rule.enabled = false;
    rule.conditionMatch = ConditionMatch::any;
    rule.recursionDepth = std::nullopt;
    rule.priority = 99;
    rule.conditions.clear();
    rule.actions.clear();
    const auto kinds = allCases<ConditionKind>();
    const auto operators = allCases<Operator>();
    // The modulo cycles through the operators when there are more condition kinds than operators,
    // keeping the index in range.
    for (size_t i = 0; i < kinds.size(); ++i)
        rule.conditions.push_back({ "C" + std::to_string(i), "R1", kinds[i], operators[i % operators.size()],
            " value " + std::to_string(i) });
    const auto actionKinds = allCases<ActionKind>();
    for (size_t i = 0; i < actionKinds.size(); ++i) {
        // The parameters mix string, integer, boolean, null, fraction, nested array and non-ASCII
        // text, so a loss in either JSON direction breaks the comparison below.
        const JSONValue params(JSONValue::Object { { "destination", "/x/y" }, { "count", static_cast<int>(i) },
            { "flags", JSONValue::Array { true, nullptr, 1.5 } }, { "name", "caf\xC3\xA9" } });
        // Positions descend against list order: reading sorts by position.
        rule.actions.push_back(
            { "A" + std::to_string(i), "R1", actionKinds[i], params, static_cast<int64_t>(actionKinds.size() - i) });
    }
    db->rules().insert(rule);

    Rule expected = rule;
    // Insert ignores the 99 supplied by the caller and numbers the rule itself; the first rule in
    // a folder gets 0.
    expected.priority = 0;
    // With n action kinds the first was given position n and the last position 1, so sorting by
    // position returns them in reverse.
    std::reverse(expected.actions.begin(), expected.actions.end());
    EXPECT_EQ(db->rules().list("F1"), std::vector<Rule> { expected });
    // An absent recursion depth is stored as -1, not as SQL NULL. The query needs no filter
    // because the table holds a single rule.
    EXPECT_EQ(db->connection().prepare("SELECT recursion_depth FROM rules").scalarInt64(), -1);

    rule.recursionDepth = 3;
    rule.enabled = true;
    rule.conditionMatch = ConditionMatch::all;
    // Unlike insert, update stores the caller's priority, so 99 is expected from here on.
    db->rules().update(rule);
    const auto reread = db->rules().list("F1");
    ASSERT_EQ(reread.size(), 1u);
    EXPECT_EQ(reread[0].recursionDepth, 3);
    EXPECT_EQ(reread[0].conditionMatch, ConditionMatch::all);
    EXPECT_EQ(reread[0].priority, 99);
    EXPECT_EQ(reread[0].conditions, rule.conditions);
    EXPECT_EQ(db->rules().executionRules("F1").size(), 1u);
    EXPECT_EQ(db->rules().count(), 1);
    EXPECT_EQ(db->rules().folderIdOf("R1"), "F1");
    EXPECT_EQ(db->rules().folderIdOf("R-none"), std::nullopt);
}

// A new rule gets the highest priority in its folder plus one, not the number of rules. With R1 at
// 0 and R2 moved to 5, R3 gets 6, where counting would give 2. R4 starts at 0 because F2 is
// numbered separately.
TEST_F(RuleStoreTest, NewRulesGoAfterTheFolderLastPriority)
{
    db->rules().insert(makeRule("R1", "F1"));
    db->rules().insert(makeRule("R2", "F1"));
    db->connection().exec("UPDATE rules SET priority = 5 WHERE id = 'R2'");
    db->rules().insert(makeRule("R3", "F1"));
    db->rules().insert(makeRule("R4", "F2"));
    std::vector<std::pair<std::string, int64_t>> seen;
    for (const auto& folderId : { "F1", "F2" })
        for (const auto& r : db->rules().list(folderId))
            seen.emplace_back(r.id, r.priority);
    EXPECT_EQ(
        seen, (std::vector<std::pair<std::string, int64_t>> { { "R1", 0 }, { "R2", 5 }, { "R3", 6 }, { "R4", 0 } }));
}

// An unreadable part does not make listing fail. It is replaced by a placeholder value and its
// stored text is kept in unsupportedParts, which is what blocks running the rule.
TEST_F(RuleStoreTest, UnknownStoredKindsListAsUnsupportedAndAreNeverRunUpdatedOrCopied)
{
    insertForeignRule("RX", "F1");
    db->rules().insert(makeRule("R1", "F1"));
    auto disabled = makeRule("R2", "F1");
    disabled.enabled = false;
    db->rules().insert(disabled);

    const auto listed = db->rules().list("F1");
    ASSERT_EQ(listed.size(), 3u);
    // Stored with priority 7, ahead of the two inserted after it.
    const Rule& foreign = listed[0];
    EXPECT_EQ(foreign.id, "RX");
    // Mode names are matched by case: the stored ANY is not recognised and falls back to all. A
    // stored depth of -5 reads as no depth, just as -1 does, and is not reported as unsupported.
    EXPECT_EQ(foreign.conditionMatch, ConditionMatch::all);
    EXPECT_EQ(foreign.recursionDepth, std::nullopt);
    // The order is fixed: match mode first, then condition kind and operator, then action kind and
    // parameters.
    EXPECT_EQ(foreign.unsupportedParts,
        (std::vector<std::string> { "ANY", "fourth_dimension", "resonates_with", "teleport", "not json" }));
    EXPECT_EQ(foreign.conditions[0].kind, ConditionKind::name);
    EXPECT_EQ(foreign.conditions[0].op, Operator::is);
    EXPECT_EQ(foreign.actions[0].kind, ActionKind::moveToFolder);
    EXPECT_TRUE(foreign.actions[0].params.isNull());

    std::vector<std::string> runnable;
    for (const auto& r : db->rules().executionRules("F1"))
        runnable.push_back(r.id);
    // R2 is missing because it is disabled, RX because it is unsupported.
    EXPECT_EQ(runnable, std::vector<std::string> { "R1" });

    Rule edited = foreign;
    edited.name = "Edited";
    // Clearing the list makes the passed rule look supported, so the refusal has to come from what
    // is stored. Otherwise the placeholders would overwrite the original text.
    edited.unsupportedParts.clear();
    EXPECT_THROW(db->rules().update(edited), UnsupportedRuleError);
    // R1 could be copied on its own, but one unsupported rule refuses the whole selection, and F2
    // stays empty.
    EXPECT_THROW(db->rules().copy({ "R1", "RX" }, "F1", "F2"), UnsupportedRuleError);
    EXPECT_EQ(db->rules().list("F1"), listed);
    EXPECT_TRUE(db->rules().list("F2").empty());

    // Unsupported rules still count as members of the folder, so leaving RX out is refused. Naming
    // it is fine, since reordering changes priorities and leaves the unknown parts alone.
    EXPECT_THROW(db->rules().reorder("F1", { "R2", "R1" }), SQLiteError);
    db->rules().reorder("F1", { "R2", "RX", "R1" });
    EXPECT_EQ(db->rules().list("F1").at(1).id, "RX");
}

TEST_F(RuleStoreTest, ParametersThatDoNotDecodeMakeTheRuleUnsupportedAndStayAsStored)
{
    db->rules().insert(makeRule("R1", "F1"));
    // The text breaks off after a comma, so it is not valid JSON. It contains no single quote and
    // can therefore be placed directly in the SQL literal below.
    const std::string damaged = R"({"destination": "/home/u/Invoices",)";
    db->connection().exec("UPDATE actions SET params = '" + damaged + "' WHERE rule_id = 'R1'");
    db->rules().insert(makeRule("R2", "F1"));
    db->connection().exec("UPDATE actions SET params = 'null' WHERE rule_id = 'R2'");

    const auto listed = db->rules().list("F1");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].unsupportedParts, std::vector<std::string> { damaged });
    // A stored null is a value this version reads, not a damaged one.
    EXPECT_TRUE(listed[1].isSupported());

    std::vector<std::string> runnable;
    for (const auto& r : db->rules().executionRules("F1"))
        runnable.push_back(r.id);
    EXPECT_EQ(runnable, std::vector<std::string> { "R2" });

    Rule edited = listed[0];
    edited.unsupportedParts.clear();
    EXPECT_THROW(db->rules().update(edited), UnsupportedRuleError);
    EXPECT_THROW(db->rules().copy({ "R1" }, "F1", "F2"), UnsupportedRuleError);
    // Reads the column directly because list would return the decoded placeholder; the damaged
    // text must survive both refusals byte for byte.
    auto stored = db->connection().prepare("SELECT params FROM actions WHERE rule_id = 'R1'");
    ASSERT_TRUE(stored.step());
    EXPECT_EQ(stored.text(0), damaged);
    EXPECT_TRUE(db->rules().list("F2").empty());
}

TEST_F(RuleStoreTest, UnknownMatchModeMakesAnOtherwiseKnownRuleUnsupported)
{
    db->rules().insert(makeRule("R1", "F1"));
    db->connection().exec("UPDATE rules SET condition_match = 'some_future_mode' WHERE id = 'R1'");
    // Prepares a new statement on each call, so it reads the current row rather than an earlier
    // result.
    const auto stored = [&] {
        auto statement = db->connection().prepare("SELECT condition_match FROM rules");
        return statement.step() ? statement.text(0) : std::string();
    };

    const auto listed = db->rules().list("F1");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].isSupported());
    EXPECT_EQ(listed[0].unsupportedParts, std::vector<std::string> { "some_future_mode" });
    EXPECT_TRUE(db->rules().executionRules("F1").empty()) << "it would run as match all";

    // Saving it back, even unchanged as listed, must not rewrite the mode.
    Rule edited = listed[0];
    edited.unsupportedParts.clear();
    // A mode the store does know is supplied here, so a check on the passed rule alone would
    // accept it and replace the stored mode.
    edited.conditionMatch = ConditionMatch::any;
    EXPECT_THROW(db->rules().update(edited), UnsupportedRuleError);
    EXPECT_THROW(db->rules().copy({ "R1" }, "F1", "F2"), UnsupportedRuleError);
    EXPECT_EQ(stored(), "some_future_mode");
    EXPECT_EQ(db->rules().list("F1"), listed);
}

// The rule's own identifier decides ownership on insert and update; the ruleId inside a condition
// or action is ignored. If it were used, R2's parts would be attached to R1.
TEST_F(RuleStoreTest, ConditionsAndActionsAreFiledUnderTheRuleBeingWritten)
{
    db->rules().insert(makeRule("R1", "F1"));
    const auto original = db->rules().list("F1");

    // R2's parts carry R1's identifier, as a careless copy in the editor would.
    Rule stray = makeRule("R2", "F1");
    stray.conditions[0].ruleId = "R1";
    stray.actions[0].ruleId = "R1";
    db->rules().insert(stray);
    stray.conditions.push_back({ "R2-C2", "R1", ConditionKind::name, Operator::contains, "draft" });
    db->rules().update(stray);

    const auto rules = db->rules().list("F1");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0], original[0]);
    EXPECT_EQ(rules[1].conditions.size(), 2u);
    for (const auto& c : rules[1].conditions)
        EXPECT_EQ(c.ruleId, "R2");
    EXPECT_EQ(rules[1].actions.at(0).ruleId, "R2");

    // Reusing another rule's condition identifier fails and moves nothing.
    Rule thief = rules[1];
    thief.conditions = { { "R1-C1", "R2", ConditionKind::name, Operator::is, "x" } };
    EXPECT_THROW(db->rules().update(thief), SQLiteError);
    // Comparing the full list covers R2 as well: its two conditions must still be there after the
    // failed attempt to replace them.
    EXPECT_EQ(db->rules().list("F1"), rules);
}

// The row is found by identifier, and the folder and creation time passed in are ignored. The
// changed rule names F2 yet stays listed under F1.
TEST_F(RuleStoreTest, UpdateKeepsFolderAndCreationTime)
{
    db->rules().insert(makeRule("R1", "F1"));
    Rule changed = makeRule("R1", "F2", "Renamed");
    changed.createdAt = "2030-01-01T00:00:00Z";
    changed.priority = 4;
    changed.conditions = {};
    db->rules().update(changed);
    const auto rules = db->rules().list("F1");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].name, "Renamed");
    EXPECT_EQ(rules[0].createdAt, "2024-05-01T10:00:00Z");
    EXPECT_EQ(rules[0].priority, 4);
    EXPECT_TRUE(rules[0].conditions.empty());
    // An empty condition list deletes the stored conditions instead of meaning "leave unchanged".
    EXPECT_EQ(rows("conditions"), 0);
}

// JSON has no form for NaN or infinity, so encoding throws. The insert must leave no rule row
// without its action, and the update must not lose the action it was replacing.
TEST_F(RuleStoreTest, ParametersJSONCannotCarryWriteNothing)
{
    db->rules().insert(makeRule("R1", "F1"));
    const auto before = db->rules().list("F1");

    Rule bad = makeRule("R2", "F1");
    bad.actions[0].params = JSONValue(JSONValue::Object { { "limit", std::numeric_limits<double>::quiet_NaN() } });
    EXPECT_THROW(db->rules().insert(bad), JSONEncodingError);
    Rule badNumber = before[0];
    badNumber.actions[0].params = JSONValue(JSONValue::Object { { "size", std::numeric_limits<double>::infinity() } });
    EXPECT_THROW(db->rules().update(badNumber), JSONEncodingError);

    EXPECT_EQ(db->rules().list("F1"), before);
    EXPECT_EQ(rows("actions"), 1);
    // Rules out an encoder that quietly writes null for such numbers, which would later read back
    // as valid parameters.
    EXPECT_EQ(db->connection().prepare("SELECT COUNT(*) FROM actions WHERE params = 'null'").scalarInt64(), 0);
}

TEST_F(RuleStoreTest, ReorderRulesRewritesPrioritiesOrRefusesWithoutWriting)
{
    for (const auto* id : { "R1", "R2", "R3" })
        db->rules().insert(makeRule(id, "F1"));
    db->rules().insert(makeRule("R9", "F2"));
    const auto before = db->rules().list("F1");

    struct Case {
        std::vector<std::string> ids;
        const char* message;
    };
    // Each list reaches a different check. The first has two entries for three rules. The second
    // has the right length but repeats R1. The third has the right length and no repeats, but R9
    // belongs to F2.
    const Case refusals[] = {
        { { "R1", "R2" }, "reorder must include every rule in the folder" },
        { { "R1", "R1", "R2" }, "reorder contains duplicate rule ids" },
        { { "R1", "R2", "R9" }, "reorder contains unknown or missing rule ids" },
    };
    for (const auto& c : refusals) {
        try {
            db->rules().reorder("F1", c.ids);
            ADD_FAILURE() << c.message;
        } catch (const SQLiteError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(db->rules().list("F1"), before);
    }

    db->rules().reorder("F1", { "R3", "R1", "R2" });
    std::vector<std::pair<std::string, int64_t>> order;
    for (const auto& r : db->rules().list("F1"))
        order.emplace_back(r.id, r.priority);
    // Priorities are renumbered from 0 in the order given.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, int64_t>> { { "R3", 0 }, { "R1", 1 }, { "R2", 2 } }));

    db->folders().insert(folder("F3", "/empty"));
    // An empty list is a complete ordering of an empty folder, so it is accepted.
    EXPECT_NO_THROW(db->rules().reorder("F3", {}));
}

TEST_F(RuleStoreTest, CopyRefusalsCopyNothing)
{
    db->rules().insert(makeRule("R1", "F1"));
    db->rules().insert(makeRule("R9", "F2"));
    struct Case {
        std::set<std::string> ids;
        std::string from;
        std::string to;
        RuleCopyError::Reason reason;
        const char* message;
    };
    // A rule has to be in the source folder to count as found: R9 exists, but in F2, so selecting
    // it from F1 gives the same reason as a deleted rule. R1 is valid in both of those cases and
    // still must not be copied.
    const Case cases[] = {
        { {}, "F1", "F2", RuleCopyError::Reason::noSelection, "Select at least one rule to copy." },
        { { "R1" }, "F1", "F1", RuleCopyError::Reason::sameFolder,
            "Choose a different watched folder for the copies." },
        { { "R1" }, "F-gone", "F2", RuleCopyError::Reason::missingFolder,
            "A folder has been removed. Choose another watched folder." },
        { { "R1" }, "F1", "F-gone", RuleCopyError::Reason::missingFolder,
            "A folder has been removed. Choose another watched folder." },
        { { "R1", "R9" }, "F1", "F2", RuleCopyError::Reason::missingRules,
            "Some selected rules no longer exist. Select the rules again." },
        { { "R1", "R-deleted" }, "F1", "F2", RuleCopyError::Reason::missingRules,
            "Some selected rules no longer exist. Select the rules again." },
    };
    for (const auto& c : cases) {
        try {
            db->rules().copy(c.ids, c.from, c.to);
            ADD_FAILURE() << c.message;
        } catch (const RuleCopyError& error) {
            EXPECT_EQ(error.reason(), c.reason);
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(db->rules().count(), 2);
    }
}

TEST_F(RuleStoreTest, CopiesFollowTheTargetRulesWithFreshIdentifiers)
{
    Rule first = makeRule("R1", "F1", "First");
    first.actions.push_back(
        { "R1-A2", "R1", ActionKind::addTag, JSONValue(JSONValue::Object { { "tag", "Red" } }), 7 });
    db->rules().insert(first);
    db->rules().insert(makeRule("R2", "F1", "Second"));
    db->rules().insert(makeRule("R3", "F1", "Not selected"));
    db->rules().insert(makeRule("T1", "F2"));
    db->rules().insert(makeRule("T2", "F2"));
    db->connection().exec("UPDATE rules SET priority = 3 WHERE id = 'T2'");
    // Makes the source order R2, R3, R1, which differs from the identifier order of the set passed
    // to copy. The copies must follow the folder, giving Second before First.
    db->rules().reorder("F1", { "R2", "R3", "R1" });
    const auto sourceBefore = db->rules().list("F1");

    const auto copies = db->rules().copy({ "R1", "R2" }, "F1", "F2");

    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].name, "Second");
    EXPECT_EQ(copies[1].name, "First");
    // The target's highest priority is 3, so the copies continue with 4 and 5.
    EXPECT_EQ(copies[0].priority, 4);
    EXPECT_EQ(copies[1].priority, 5);
    std::set<std::string> identifiers;
    for (const auto& copy : copies) {
        identifiers.insert(copy.id);
        EXPECT_EQ(copy.folderId, "F2");
        // The time of copying is not known in advance, so the test checks that it parses instead
        // of comparing a value.
        EXPECT_TRUE(parseISO8601(copy.createdAt).has_value());
        for (const auto& c : copy.conditions) {
            identifiers.insert(c.id);
            EXPECT_EQ(c.ruleId, copy.id);
        }
        for (const auto& a : copy.actions) {
            identifiers.insert(a.id);
            EXPECT_EQ(a.ruleId, copy.id);
        }
    }
    // Two rules, two conditions and three actions make seven; a set of that size means no
    // identifier was used twice.
    EXPECT_EQ(identifiers.size(), 2u + 2u + 3u);
    for (const auto& source : sourceBefore)
        EXPECT_FALSE(identifiers.contains(source.id));
    // Action positions are carried over as they are, not renumbered: 7 stays 7 although it is the
    // second action.
    EXPECT_EQ(copies[1].actions.at(1).position, 7);
    EXPECT_EQ(copies[1].actions.at(1).params, first.actions[1].params);

    const auto target = db->rules().list("F2");
    ASSERT_EQ(target.size(), 4u);
    // The returned copies must equal what a fresh read gives, so callers can use them without
    // listing again.
    EXPECT_EQ(target[2], copies[0]);
    EXPECT_EQ(target[3], copies[1]);
    EXPECT_EQ(db->rules().list("F1"), sourceBefore);
}

// History entries and watched paths outlive the rule they came from. H1 names R1, which disappears
// together with F1.
TEST_F(RuleStoreTest, DeletingAFolderDeletesItsRulesButKeepsTheirHistory)
{
    db->rules().insert(makeRule("R1", "F1"));
    db->rules().insert(makeRule("R2", "F2"));
    HistoryEntry entry;
    entry.id = "H1";
    entry.batchId = "B1";
    entry.ruleId = "R1";
    entry.ruleName = "Rule";
    entry.originalPath = "/inbox/a";
    entry.resultPath = "/inbox/b";
    entry.createdAt = "2024-05-01T10:00:00Z";
    db->history().insert({ entry });
    db->watchedPaths().upsert({ "/inbox/b", 1, 2, std::nullopt, "2024-05-01T10:00:00Z" });

    db->folders().remove("F1");
    EXPECT_EQ(db->rules().count(), 1);
    // The remaining row in each table belongs to R2; R1's condition and action went with its
    // folder.
    EXPECT_EQ(rows("conditions"), 1);
    EXPECT_EQ(rows("actions"), 1);
    EXPECT_EQ(db->history().get("H1"), entry);
    EXPECT_TRUE(db->watchedPaths().get("/inbox/b"));

    db->rules().toggle("R2", false);
    // A disabled rule is still listed, so front() has an element to return, while executionRules
    // skips it.
    EXPECT_FALSE(db->rules().list("F2").front().enabled);
    EXPECT_TRUE(db->rules().executionRules("F2").empty());
    db->rules().remove("R2");
    // Counts cannot be negative, so a sum of zero means that the three tables are empty.
    EXPECT_EQ(rows("conditions") + rows("actions") + db->rules().count(), 0);
}
