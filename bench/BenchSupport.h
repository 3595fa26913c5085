#pragma once

// What the benchmark programs share: a scratch folder and the rule they run.

#include "model/Identifiers.h"
#include "model/ModelValues.h"
#include "model/Time.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace mirabo::bench {

// A fresh folder under the temporary directory, removed with its contents.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mirabo-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_path = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(m_path); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The application's data, config and runtime folders under `root`, through
// the XDG variables, for drivers that run the application itself.
inline void useFolders(const std::string& root)
{
    for (const char* name : { "data", "config", "run" })
        std::filesystem::create_directories(root + "/" + name);
    std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
}

// One rule with one condition: move what it matches into `destination`.
inline Rule moveRule(Condition condition, const std::string& destination, const std::string& name)
{
    Action move;
    move.kind = ActionKind::moveToFolder;
    move.params = JSONValue(JSONValue::Object { { "destination", destination } });
    Rule rule;
    rule.id = makeIdentifier();
    rule.name = name;
    rule.createdAt = currentISO8601();
    condition.id = rule.id + "-C1";
    condition.ruleId = rule.id;
    move.id = rule.id + "-A1";
    move.ruleId = rule.id;
    rule.conditions = { std::move(condition) };
    rule.actions = { std::move(move) };
    return rule;
}

} // namespace mirabo::bench
