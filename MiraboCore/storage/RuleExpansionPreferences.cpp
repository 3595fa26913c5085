/*
 * Reads and writes two sets of rule identifiers, each held as a JSON array of texts under its own
 * setting key. An identifier in a set marks a card that departs from its default, so empty sets
 * show the defaults. Changes are made in memory first and the changed set is then written whole;
 * when that write fails, memory stays ahead of the store.
 */
#include "storage/RuleExpansionPreferences.h"

#include "storage/Database.h"

#include <vector>

namespace mirabo {

RuleExpansionPreferences RuleExpansionPreferences::load(Database& database)
{
    RuleExpansionPreferences preferences;
    preferences.collapsedRuleIds = loadRuleIdSet(database, collapsedRuleIdsSettingKey);
    preferences.expandedDisabledRuleIds = loadRuleIdSet(database, expandedDisabledRuleIdsSettingKey);
    return preferences;
}

std::set<std::string> RuleExpansionPreferences::loadRuleIdSet(Database& database, const char* key)
{
    std::optional<std::string> text;
    try {
        text = database.settings().get(key);
    } catch (const SQLiteError&) {
        return {};
    }
    if (!text)
        return {};
    const JSONValue value = JSONValue::parse(*text);
    const auto* array = value.arrayValue();
    // A value of another shape counts as no departures, the same as a setting that was never
    // written.
    if (!array)
        return {};
    std::set<std::string> ids;
    for (const auto& element : *array) {
        const auto id = element.stringValue();
        // One foreign element makes the whole value unreadable, as a strict
        // decoder of a list of texts would.
        if (!id)
            return {};
        ids.insert(*id);
    }
    return ids;
}

void RuleExpansionPreferences::store(Database& database, const char* key, const std::set<std::string>& ids)
{
    // This text is what gets stored when the identifiers cannot be encoded.
    std::string text = "[]";
    try {
        // The set iterates in ascending byte order, so the stored array is
        // sorted whatever the order of the clicks.
        text = JSONValue::stringArray(std::vector<std::string>(ids.begin(), ids.end())).jsonString();
    } catch (const JSONEncodingError&) {
    }
    try {
        database.settings().set(key, text);
    } catch (const SQLiteError&) {
    }
}

bool RuleExpansionPreferences::isExpanded(const Rule& rule) const
{
    if (rule.enabled)
        return !collapsedRuleIds.contains(rule.id);
    return expandedDisabledRuleIds.contains(rule.id);
}

void RuleExpansionPreferences::toggle(const Rule& rule, Database& database)
{
    // Only the set for the rule's present state changes. An identifier may sit in both, so a card
    // keeps a separate choice for when its rule is enabled and when it is disabled.
    auto& ids = rule.enabled ? collapsedRuleIds : expandedDisabledRuleIds;
    // erase returns the number removed, so 0 means the identifier was absent and has to be added.
    if (!ids.erase(rule.id))
        ids.insert(rule.id);
    store(database, rule.enabled ? collapsedRuleIdsSettingKey : expandedDisabledRuleIdsSettingKey, ids);
}

void RuleExpansionPreferences::clear(const std::string& ruleId, Database& database)
{
    clear(std::set<std::string> { ruleId }, database);
}

void RuleExpansionPreferences::clear(const std::set<std::string>& ruleIds, Database& database)
{
    if (ruleIds.empty())
        return;
    bool collapsedChanged = false;
    bool expandedChanged = false;
    for (const auto& id : ruleIds) {
        // Both sets are searched, as an identifier may be in either or both; the flags spare a
        // write for a set that lost nothing.
        collapsedChanged |= collapsedRuleIds.erase(id) > 0;
        expandedChanged |= expandedDisabledRuleIds.erase(id) > 0;
    }
    if (collapsedChanged)
        store(database, collapsedRuleIdsSettingKey, collapsedRuleIds);
    if (expandedChanged)
        store(database, expandedDisabledRuleIdsSettingKey, expandedDisabledRuleIds);
}

} // namespace mirabo
