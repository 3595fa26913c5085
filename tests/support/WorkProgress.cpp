#include "support/WorkProgress.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace mirabo::test {
namespace {

struct ProcessTimes {
    pid_t parent = 0;
    long long own = 0; // its threads' user and system time
    long long waited = 0; // that of its children it has waited for
};

// The times of a process, or of a thread, from its stat file; nothing when
// it ended meanwhile.
std::optional<ProcessTimes> timesIn(const std::filesystem::path& stat)
{
    std::ifstream file(stat);
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    // The command name in parentheses may hold anything; the fields after
    // the last ") " are numbers, from the state (field 3) on.
    const auto close = line.rfind(") ");
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    long long skipped = 0;
    ProcessTimes times;
    long long user = 0;
    long long system = 0;
    long long childUser = 0;
    long long childSystem = 0;
    fields >> state >> times.parent;
    for (int field = 5; field <= 13; ++field)
        fields >> skipped;
    if (!(fields >> user >> system >> childUser >> childSystem))
        return std::nullopt;
    times.own = user + system;
    times.waited = childUser + childSystem;
    return times;
}

long long threadTicks(const std::filesystem::path& stat)
{
    const auto times = timesIn(stat);
    return times ? times->own : 0;
}

// Every process of the machine.
std::map<pid_t, ProcessTimes> processes()
{
    std::map<pid_t, ProcessTimes> all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (const auto times = timesIn(entry.path() / "stat"))
            all[static_cast<pid_t>(std::stoll(name))] = *times;
    }
    return all;
}

bool inAny(const std::filesystem::path& link, const std::vector<std::string>& folders)
{
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(link, error).string();
    if (error)
        return false;
    for (const auto& folder : folders) {
        if (target == folder || target.rfind(folder + "/", 0) == 0)
            return true;
    }
    return false;
}

} // namespace

std::chrono::nanoseconds processorTimeOfTheWork(const std::vector<std::string>& folders)
{
    const auto all = processes();
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, times] : all)
        children.emplace(times.parent, pid);
    std::set<pid_t> counted;
    std::vector<pid_t> next;
    const auto add = [&](pid_t pid) {
        if (counted.insert(pid).second)
            next.push_back(pid);
    };
    const pid_t self = ::getpid();
    long long ticks = all.count(self) != 0 ? all.at(self).waited : 0;
    const auto [first, last] = children.equal_range(self);
    for (auto child = first; child != last; ++child)
        add(child->second);
    if (!folders.empty()) {
        for (const auto& [pid, times] : all) {
            const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
            if (pid != self && (inAny(proc / "cwd", folders) || inAny(proc / "exe", folders)))
                add(pid);
        }
    }
    while (!next.empty()) {
        const pid_t pid = next.back();
        next.pop_back();
        ticks += all.at(pid).own + all.at(pid).waited;
        const auto [from, to] = children.equal_range(pid);
        for (auto child = from; child != to; ++child)
            add(child->second);
    }
    // This program's other threads; the calling one is left out, as its
    // waiting would look like progress.
    std::error_code error;
    const auto caller = std::to_string(::gettid());
    for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (thread.path().filename() != caller)
            ticks += threadTicks(thread.path() / "stat");
    }
    return ticks * std::chrono::nanoseconds(std::chrono::seconds(1)) / ::sysconf(_SC_CLK_TCK);
}

bool waitWhileProgressing(const std::function<bool()>& done, const std::function<std::chrono::nanoseconds()>& progress,
    std::chrono::milliseconds stall, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto seen = progress();
    auto lastChange = start;
    auto lastLook = lastChange;
    while (!done()) {
        const auto now = Clock::now();
        if (now - start >= limit)
            return false;
        // Reading every process of the machine costs a little; a quarter
        // of a second is fine enough against a stall of many seconds.
        if (now - lastLook >= std::chrono::milliseconds(250)) {
            lastLook = now;
            if (const auto current = progress(); current != seen) {
                seen = current;
                lastChange = now;
            } else if (now - lastChange >= stall) {
                return false;
            }
        }
    }
    return true;
}

} // namespace mirabo::test
