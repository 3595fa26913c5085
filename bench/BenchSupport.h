#pragma once

// What the benchmark programs share: a scratch folder and the rule they run.

#include "model/Identifiers.h"
#include "model/ModelValues.h"
#include "model/Time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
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

// The value after `name` on the command line as a number, else `fallback`.
inline int64_t option(int argc, char** argv, const char* name, int64_t fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == name)
            return std::atoll(argv[i + 1]);
    }
    return fallback;
}

// Points the XDG data, config and runtime folders into `root`, so that a
// driver's application finds its own store and never the user's.
inline void useXdgFolders(const std::string& root)
{
    for (const char* name : { "data", "config", "run" })
        std::filesystem::create_directories(root + "/" + name);
    std::filesystem::permissions(root + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
}

inline void makeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// The benchmarks' tree: DIR/In/dNNN/fNNNNNNN.{pdf,txt}, a thousand files per
// folder, half of them PDF, and an empty DIR/X for what is moved.
// In/dNNN/fNNNNNNN.{pdf,txt}, a thousand files a folder, half of them PDF;
// with `flat`, every file straight in In.
inline void generateTree(const std::string& dir, int64_t files, bool flat = false)
{
    constexpr int64_t filesPerFolder = 1'000;
    makeFolder(dir);
    makeFolder(dir + "/In");
    makeFolder(dir + "/X");
    char name[64];
    for (int64_t index = 0; index < files; ++index) {
        const auto folder = static_cast<long long>(index / filesPerFolder);
        const char* kind = index % 2 == 0 ? "pdf" : "txt";
        if (flat) {
            std::snprintf(name, sizeof name, "/In/f%07lld.%s", static_cast<long long>(index), kind);
        } else {
            if (index % filesPerFolder == 0) {
                std::snprintf(name, sizeof name, "/In/d%03lld", folder);
                makeFolder(dir + name);
            }
            std::snprintf(name, sizeof name, "/In/d%03lld/f%07lld.%s", folder, static_cast<long long>(index), kind);
        }
        const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "%PDF-1.4\n", 9) != 9 || ::close(fd) != 0) {
            std::perror(name);
            std::exit(1);
        }
    }
}

} // namespace mirabo::bench
