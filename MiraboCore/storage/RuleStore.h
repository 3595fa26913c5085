#pragma once

#include "model/ModelValues.h"
#include "storage/FolderStore.h"
#include "storage/StoreConnection.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirabo {

// The rules of the watched folders, with their conditions and actions (rules,
// conditions, actions), in run order within each folder.
class RuleStore {
public:
    // `folders` is asked whether a copy's folders still exist.
    RuleStore(StoreConnection& connection, FolderStore& folders)
        : m_connection(connection)
        , m_folders(folders)
    {
    }

    std::vector<Rule> list(const std::string& folderId);
    // Enabled rules without unsupported parts, in run order.
    std::vector<Rule> executionRules(const std::string& folderId);
    int64_t count();
    std::optional<std::string> folderIdOf(const std::string& ruleId);
    void insert(const Rule& rule);
    // Throws UnsupportedRuleError when the stored rule has parts this version
    // does not understand.
    void update(const Rule& rule);
    void remove(const std::string& ruleId);
    void toggle(const std::string& ruleId, bool enabled);
    // Throws ReorderRefused unless the list names every rule of the folder once.
    void reorder(const std::string& folderId, const std::vector<std::string>& ruleIds);
    // Throws RuleCopyError or UnsupportedRuleError; returns the copies made.
    std::vector<Rule> copy(
        const std::set<std::string>& ruleIds, const std::string& fromFolderId, const std::string& toFolderId);

private:
    std::vector<Condition> listConditions(const std::string& ruleId, std::vector<std::string>& unsupported);
    std::vector<Action> listActions(const std::string& ruleId, std::vector<std::string>& unsupported);
    int64_t nextPriority(const std::string& folderId);
    void insertRuleRows(const Rule& rule, int64_t priority);
    void insertConditionsAndActions(const Rule& rule);

    StoreConnection& m_connection;
    FolderStore& m_folders;
};

} // namespace mirabo
