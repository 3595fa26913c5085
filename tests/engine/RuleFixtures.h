#pragma once

#include "engine/DirectoryWalk.h"
#include "engine/RuleEngine.h"
#include "engine/TreeFixtures.h"
#include "model/Identifiers.h"
#include "model/ModelValues.h"
#include "platform/ScopedEnvironment.h"
#include "platform/WriteActivityTracker.h"
#include "support/TempDir.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirabo::test {

inline Condition condition(ConditionKind kind, Operator op, std::string value)
{
    Condition made;
    made.kind = kind;
    made.op = op;
    made.value = std::move(value);
    return made;
}

inline Action action(ActionKind kind, JSONValue::Object params = {}, int64_t position = 0)
{
    Action made;
    made.kind = kind;
    made.params = JSONValue(std::move(params));
    made.position = position;
    return made;
}

inline Rule rule(std::string name, std::vector<Condition> conditions, std::vector<Action> actions,
    std::optional<int64_t> recursionDepth = std::nullopt)
{
    Rule made;
    made.id = "id-" + name;
    made.name = std::move(name);
    made.conditions = std::move(conditions);
    made.recursionDepth = recursionDepth;
    for (auto& each : actions)
        each.ruleId = made.id;
    made.actions = std::move(actions);
    return made;
}

// The home, data and cache folders inside a test's own folder, so that the
// Trash and temporary folders the actions use never touch the real ones.
class ScopedUserFolders {
public:
    explicit ScopedUserFolders(const TempDir& tmp)
        : m_home("HOME", tmp / "home")
        , m_data("XDG_DATA_HOME", tmp / "home/.local/share")
        , m_cache("XDG_CACHE_HOME", tmp / "home/.cache")
    {
        for (const char* folder : { "home", "home/.local", "home/.local/share", "home/.cache" })
            ::mkdir((tmp / folder).c_str(), 0755);
    }

private:
    ScopedEnvironment m_home;
    ScopedEnvironment m_data;
    ScopedEnvironment m_cache;
};

// A watched folder "In" inside a test's own folder, with the user's home,
// data and cache folders there too.
struct WatchedFolderFixture {
    TempDir tmp;
    ScopedUserFolders folders { tmp };
    std::string in = tmp / "In";

    WatchedFolderFixture() { ::mkdir(in.c_str(), 0755); }
    std::string at(const std::string& relative) const { return in + "/" + relative; }
};

class WatchedFolderTest : public ::testing::Test, protected WatchedFolderFixture { };

// Stands in for the watcher's write-activity recorder, which lives above
// the engine.
class TrackerFor final : public WriteActivityTracker {
public:
    explicit TrackerFor(std::set<std::string, std::less<>> busy)
        : m_busy(std::move(busy))
    {
    }
    bool isBusy(std::string_view path) const override { return m_busy.contains(path); }

private:
    std::set<std::string, std::less<>> m_busy;
};

// The volume and file identity of `path`, following links, as history rows
// record it.
inline std::pair<std::optional<int64_t>, std::optional<int64_t>> identityOf(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return { static_cast<int64_t>(info.st_dev), static_cast<int64_t>(info.st_ino) };
}

// In: a.pdf, b.txt, sub/c.pdf.
inline void makeSortingTree(const std::string& in)
{
    writeFile(in + "/a.pdf", "A");
    writeFile(in + "/b.txt", "B");
    makeDir(in + "/sub");
    writeFile(in + "/sub/c.pdf", "C");
}

// R1, every level: PDFs are copied to copies/ and then moved to sorted/pdf/.
// R2 renames names containing "a" to "{name}-x" down to depth 1, so that it
// reaches copies/ but not sorted/pdf/. R3 is disabled and would trash all.
inline std::vector<Rule> sortingRules(const std::string& in)
{
    auto disabled = rule("R3", {}, { action(ActionKind::moveToTrash) });
    disabled.enabled = false;
    return {
        rule("R1", { condition(ConditionKind::extension_, Operator::is, "pdf") },
            { action(ActionKind::copyToFolder, { { "destination", in + "/copies" } }, 0),
                action(ActionKind::moveToFolder, { { "destination", in + "/sorted/pdf" } }, 1) }),
        rule("R2", { condition(ConditionKind::name, Operator::contains, "a") },
            { action(ActionKind::rename, { { "pattern", "{name}-x" } }) }, 1),
        disabled,
    };
}

// What Run Now does: one walk as deep as the rules reach, one batch, the
// engine on every entry in walk order.
struct RunNow {
    std::string batchId = makeIdentifier();
    std::vector<HistoryEntry> rows;
    std::vector<std::vector<std::string>> matched;
};

inline RunNow runNow(const std::string& root, const std::vector<Rule>& rules)
{
    RunNow run;
    RuleEngine::runFolder(root, rules, run.batchId, [&run](const ScopedPath& entry, RuleRunResult result) {
        EXPECT_FALSE(result.deferred) << entry.path;
        run.rows.insert(run.rows.end(), result.history.begin(), result.history.end());
        run.matched.push_back(result.matched);
    });
    return run;
}

} // namespace mirabo::test
