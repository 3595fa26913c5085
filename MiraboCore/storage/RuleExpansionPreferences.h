#pragma once

#include "model/ModelValues.h"

#include <set>
#include <string>

namespace mirabo {

class Database;

// Which rule cards depart from their default (enabled: expanded, disabled:
// collapsed), kept in two settings so the choice survives a restart. Store
// failures are swallowed: losing a card's state is not worth an alert.
struct RuleExpansionPreferences {
    static constexpr const char* collapsedRuleIdsSettingKey = "collapsed_rule_ids";
    static constexpr const char* expandedDisabledRuleIdsSettingKey = "expanded_disabled_rule_ids";

    // Enabled rules whose card is collapsed.
    std::set<std::string> collapsedRuleIds;
    // Disabled rules whose card is expanded.
    std::set<std::string> expandedDisabledRuleIds;

    static RuleExpansionPreferences load(Database& database);

    bool isExpanded(const Rule& rule) const;
    void toggle(const Rule& rule, Database& database);
    void clear(const std::string& ruleId, Database& database);
    void clear(const std::set<std::string>& ruleIds, Database& database);

    friend bool operator==(const RuleExpansionPreferences&, const RuleExpansionPreferences&) = default;

private:
    static std::set<std::string> loadRuleIdSet(Database& database, const char* key);
    static void store(Database& database, const char* key, const std::set<std::string>& ids);
};

} // namespace mirabo
