/*
 * Keeps rules in three tables: a row per rule, with its conditions and actions in rows that carry
 * the rule's identifier. Reading goes through list, which gathers the texts this version does not
 * know into unsupportedParts; executionRules and copy work from its result, and update repeats the
 * same checks on the stored rows before it rewrites them. Writing goes through insertRuleRows and
 * insertConditionsAndActions, which open no transaction of their own and rely on the caller's. A
 * rule's priority sets its place in the folder, and new rules and copies go last.
 */
#include "storage/RuleStore.h"

#include "model/Identifiers.h"
#include "model/Time.h"
#include "storage/RuleCopyError.h"

#include <algorithm>

namespace mirabo {

std::vector<Rule> RuleStore::list(const std::string& folderId)
{
    std::vector<Rule> rules;
    {
        // Rules of equal priority run in the order of their creation times. The inner block ends
        // this statement before the queries for conditions and actions are prepared.
        auto statement = m_connection.prepare(
            "SELECT id, folder_id, name, enabled, condition_match, recursion_depth, priority, created_at\n"
            "FROM rules WHERE folder_id=?1 ORDER BY priority, created_at");
        statement.bind(1, folderId);
        while (statement.step()) {
            Rule rule;
            rule.id = statement.text(0);
            rule.folderId = statement.text(1);
            rule.name = statement.text(2);
            rule.enabled = statement.int64(3) != 0;
            // A match mode written by a newer version is as unknown as an
            // unknown condition kind: running it as "all" could act on files
            // the rule was never meant for.
            const auto match = statement.text(4);
            const auto knownMatch = fromRawValue<ConditionMatch>(match);
            // "all" is only a placeholder for an unknown mode; the raw text added to
            // unsupportedParts is what marks the rule.
            rule.conditionMatch = knownMatch.value_or(ConditionMatch::all);
            if (!knownMatch)
                rule.unsupportedParts.push_back(match);
            // A negative depth is stored for a rule without one, so -1 leaves recursionDepth empty
            // while 0 is kept as a real depth of 0.
            const int64_t depth = statement.int64(5);
            if (depth >= 0)
                rule.recursionDepth = depth;
            rule.priority = statement.int64(6);
            rule.createdAt = statement.text(7);
            rules.push_back(std::move(rule));
        }
    }
    for (auto& rule : rules) {
        // The list may already hold the match mode, so it is moved out, extended by both calls and
        // put back, rather than started afresh.
        auto unsupported = std::move(rule.unsupportedParts);
        rule.conditions = listConditions(rule.id, unsupported);
        rule.actions = listActions(rule.id, unsupported);
        rule.unsupportedParts = std::move(unsupported);
    }
    return rules;
}

// Appends to `unsupported` without clearing it, so that one list can collect from several calls. A
// condition with both an unknown kind and an unknown operator adds two entries. The query has no
// ORDER BY, so callers must not rely on the order of the conditions.
std::vector<Condition> RuleStore::listConditions(const std::string& ruleId, std::vector<std::string>& unsupported)
{
    auto statement = m_connection.prepare("SELECT id, rule_id, kind, operator, value FROM conditions WHERE rule_id=?1");
    statement.bind(1, ruleId);
    std::vector<Condition> conditions;
    while (statement.step()) {
        const std::string kind = statement.text(2);
        const std::string op = statement.text(3);
        if (!fromRawValue<ConditionKind>(kind))
            unsupported.push_back(kind);
        if (!fromRawValue<Operator>(op))
            unsupported.push_back(op);
        conditions.push_back(Condition { statement.text(0), statement.text(1), fromDbValue<ConditionKind>(kind),
            fromDbValue<Operator>(op), statement.text(4) });
    }
    return conditions;
}

std::vector<Action> RuleStore::listActions(const std::string& ruleId, std::vector<std::string>& unsupported)
{
    auto statement = m_connection.prepare(
        "SELECT id, rule_id, kind, params, position FROM actions WHERE rule_id=?1 ORDER BY position");
    statement.bind(1, ruleId);
    std::vector<Action> actions;
    while (statement.step()) {
        const std::string kind = statement.text(2);
        if (!fromRawValue<ActionKind>(kind))
            unsupported.push_back(kind);
        // Parameters this version cannot decode are kept out of runs and
        // edits like an unknown kind: run, they would act on null; saved or
        // copied, they would store "null" over the user's text.
        const std::string paramsText = statement.text(3);
        auto params = JSONValue::parseDocument(paramsText);
        if (!params)
            unsupported.push_back(paramsText);
        // Undecodable parameters become a default JSONValue here; their raw text is already in
        // `unsupported`, which is how callers tell them from real ones.
        actions.push_back(Action { statement.text(0), statement.text(1), fromDbValue<ActionKind>(kind),
            params ? std::move(*params) : JSONValue(), statement.int64(4) });
    }
    return actions;
}

std::vector<Rule> RuleStore::executionRules(const std::string& folderId)
{
    auto rules = list(folderId);
    // Filtering after list keeps the run order of the rules that remain.
    std::erase_if(rules, [](const Rule& rule) { return !rule.enabled || !rule.isSupported(); });
    return rules;
}

// Counts across the folders, disabled and unsupported rules included.
int64_t RuleStore::count()
{
    return m_connection.prepare("SELECT COUNT(*) FROM rules").scalarInt64();
}

std::optional<std::string> RuleStore::folderIdOf(const std::string& ruleId)
{
    auto statement = m_connection.prepare("SELECT folder_id FROM rules WHERE id=?1");
    statement.bind(1, ruleId);
    if (!statement.step())
        return std::nullopt;
    return statement.text(0);
}

int64_t RuleStore::nextPriority(const std::string& folderId)
{
    // With priorities 0, 1 and 4 the next is 5: gaps are not filled. In an empty folder MAX gives
    // NULL, NULL + 1 is still NULL, and COALESCE turns it into 0.
    return m_connection.prepare("SELECT COALESCE(MAX(priority) + 1, 0) FROM rules WHERE folder_id=?1")
        .bind(1, folderId)
        .scalarInt64();
}

void RuleStore::insertConditionsAndActions(const Rule& rule)
{
    // Conditions and actions are filed under the rule being written, never
    // under an identifier they happen to carry: a stray identifier would move
    // them into another rule and leave this one without conditions, and a
    // rule without conditions matches every file.
    for (const auto& condition : rule.conditions) {
        m_connection.prepare("INSERT INTO conditions (id, rule_id, kind, operator, value) VALUES (?1,?2,?3,?4,?5)")
            .bind(1, condition.id)
            .bind(2, rule.id)
            .bind(3, rawValue(condition.kind))
            .bind(4, rawValue(condition.op))
            .bind(5, condition.value)
            .run();
    }
    for (const auto& action : rule.actions) {
        // jsonString() refuses values JSON cannot carry; the failure ends the
        // write instead of storing "null" for the user's parameters.
        m_connection.prepare("INSERT INTO actions (id, rule_id, kind, params, position) VALUES (?1,?2,?3,?4,?5)")
            .bind(1, action.id)
            .bind(2, rule.id)
            .bind(3, rawValue(action.kind))
            .bind(4, action.params.jsonString())
            .bind(5, action.position)
            .run();
    }
}

// Writes the priority it is given and ignores rule.priority. A missing depth is stored as -1,
// which list reads back as missing.
void RuleStore::insertRuleRows(const Rule& rule, int64_t priority)
{
    m_connection
        .prepare(
            "INSERT INTO rules (id, folder_id, name, enabled, condition_match, recursion_depth, priority, created_at)\n"
            "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)")
        .bind(1, rule.id)
        .bind(2, rule.folderId)
        .bind(3, rule.name)
        .bind(4, rule.enabled)
        .bind(5, rule.conditionMatch == ConditionMatch::any ? "any" : "all")
        .bind(6, rule.recursionDepth.value_or(-1))
        .bind(7, priority)
        .bind(8, rule.createdAt)
        .run();
    insertConditionsAndActions(rule);
}

void RuleStore::insert(const Rule& rule)
{
    // The new rule goes last in its folder, whatever priority it carries.
    const int64_t priority = nextPriority(rule.folderId);
    m_connection.inTransaction([&] { insertRuleRows(rule, priority); });
}

void RuleStore::update(const Rule& rule)
{
    // What is stored decides: rewriting a rule with parts this version cannot
    // read would drop them.
    std::vector<std::string> unsupported;
    // The returned conditions are dropped; the call is made only for what it adds to
    // `unsupported`. The stored rows are checked, not `rule`, as an edited rule may no longer show
    // what it would overwrite.
    listConditions(rule.id, unsupported);
    listActions(rule.id, unsupported);
    auto storedMatch = m_connection.prepare("SELECT condition_match FROM rules WHERE id=?1");
    storedMatch.bind(1, rule.id);
    if (storedMatch.step() && !fromRawValue<ConditionMatch>(storedMatch.text(0)))
        unsupported.push_back(storedMatch.text(0));
    if (!unsupported.empty())
        throw UnsupportedRuleError();

    // Conditions and actions are replaced as a whole: one that is absent from `rule` is gone
    // afterwards. The folder and the creation time are not among the columns written, so a changed
    // folderId has no effect here.
    m_connection.inTransaction([&] {
        m_connection
            .prepare("UPDATE rules SET name=?1, enabled=?2, condition_match=?3, recursion_depth=?4, priority=?5 WHERE "
                     "id=?6")
            .bind(1, rule.name)
            .bind(2, rule.enabled)
            .bind(3, rule.conditionMatch == ConditionMatch::any ? "any" : "all")
            .bind(4, rule.recursionDepth.value_or(-1))
            .bind(5, rule.priority)
            .bind(6, rule.id)
            .run();
        m_connection.prepare("DELETE FROM conditions WHERE rule_id=?1").bind(1, rule.id).run();
        m_connection.prepare("DELETE FROM actions WHERE rule_id=?1").bind(1, rule.id).run();
        insertConditionsAndActions(rule);
    });
}

void RuleStore::remove(const std::string& ruleId)
{
    m_connection.prepare("DELETE FROM rules WHERE id=?1").bind(1, ruleId).run();
}

void RuleStore::toggle(const std::string& ruleId, bool enabled)
{
    // Touches a single column, so it also works on a rule with unsupported parts, which update
    // refuses.
    m_connection.prepare("UPDATE rules SET enabled=?1 WHERE id=?2").bind(1, enabled).bind(2, ruleId).run();
}

void RuleStore::reorder(const std::string& folderId, const std::vector<std::string>& ruleIds)
{
    std::vector<std::string> stored;
    // Disabled and unsupported rules are in this list too, so a caller must name them as well, not
    // just those that run.
    for (const auto& rule : list(folderId))
        stored.push_back(rule.id);
    checkReorder(ruleIds, stored,
        { "reorder must include every rule in the folder", "reorder contains duplicate rule ids",
            "reorder contains unknown or missing rule ids" });
    // The position in the list becomes the priority: c, a, b are stored as 0, 1 and 2, which also
    // closes gaps left by removed rules.
    m_connection.inTransaction([&] {
        for (size_t i = 0; i < ruleIds.size(); ++i) {
            m_connection.prepare("UPDATE rules SET priority=?1 WHERE id=?2 AND folder_id=?3")
                .bind(1, static_cast<int64_t>(i))
                .bind(2, ruleIds[i])
                .bind(3, folderId)
                .run();
        }
    });
}

std::vector<Rule> RuleStore::copy(
    const std::set<std::string>& ruleIds, const std::string& fromFolderId, const std::string& toFolderId)
{
    if (ruleIds.empty())
        throw RuleCopyError(RuleCopyError::Reason::noSelection);
    if (fromFolderId == toFolderId)
        throw RuleCopyError(RuleCopyError::Reason::sameFolder);

    std::vector<Rule> copies;
    // The checks on folders and rules share the transaction with the inserts, so that the copies
    // rest on the same state that was checked.
    m_connection.inTransaction([&] {
        const auto folders = m_folders.list();
        const auto exists = [&](const std::string& id) {
            return std::any_of(folders.begin(), folders.end(), [&](const WatchedFolder& f) { return f.id == id; });
        };
        if (!exists(fromFolderId) || !exists(toFolderId))
            throw RuleCopyError(RuleCopyError::Reason::missingFolder);

        auto selected = list(fromFolderId);
        // The selection keeps the source folder's run order, which the copies then follow; the
        // order of the identifiers in the set plays no part.
        std::erase_if(selected, [&](const Rule& rule) { return !ruleIds.contains(rule.id); });
        // The set holds no duplicates, so a shortfall means some identifier is not in the source
        // folder: three asked for and two found is refused. A rule that exists in another folder
        // counts as missing too.
        if (selected.size() < ruleIds.size())
            throw RuleCopyError(RuleCopyError::Reason::missingRules);

        for (const auto& source : selected) {
            // One unsupported rule refuses the whole copy, as rewriting it would lose the parts
            // that could not be read.
            if (!source.isSupported())
                throw UnsupportedRuleError();
            Rule copy;
            // Set before the conditions and actions are built, as they take it as their rule's
            // identifier. They get fresh identifiers of their own, so no row is shared with the
            // source.
            copy.id = makeIdentifier();
            copy.folderId = toFolderId;
            copy.name = source.name;
            copy.enabled = source.enabled;
            copy.conditionMatch = source.conditionMatch;
            copy.recursionDepth = source.recursionDepth;
            for (const auto& condition : source.conditions)
                copy.conditions.push_back(
                    Condition { makeIdentifier(), copy.id, condition.kind, condition.op, condition.value });
            for (const auto& action : source.actions)
                copy.actions.push_back(
                    Action { makeIdentifier(), copy.id, action.kind, action.params, action.position });
            // Read per copy: each insert moves the target's last priority on.
            copy.priority = nextPriority(toFolderId);
            copy.createdAt = currentISO8601();
            // insert would open a transaction of its own, and this code already runs in one. If
            // the target's last priority is 1, the first copy gets 2 and the second 3.
            insertRuleRows(copy, copy.priority);
            copies.push_back(std::move(copy));
        }
    });
    return copies;
}

} // namespace mirabo
