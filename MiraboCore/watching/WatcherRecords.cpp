#include "watching/WatcherCoordinator.h"

#include "engine/FileReadiness.h"
#include "model/Time.h"
#include "storage/Database.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace mirabo {
namespace {

// The identities recorded for an item. dev_t and ino_t are unsigned 64-bit
// on Linux; the store keeps their bits in signed columns.
struct Identity {
    int64_t volumeId = 0;
    int64_t fileId = 0;
};

std::optional<Identity> identityOf(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return Identity { static_cast<int64_t>(info.st_dev), static_cast<int64_t>(info.st_ino) };
}

} // namespace

bool WatcherCoordinator::hasPathChangedSinceLastEvaluation(const std::string& path)
{
    std::optional<WatchedPathState> row;
    try {
        row = m_db.withLock([&](Database& db) { return db.watchedPaths().get(path); });
    } catch (const std::exception&) {
        return true;
    }
    if (!row)
        return true;
    const auto current = FileFingerprint::current(path);
    if (!current || !row->fingerprint || *row->fingerprint != *current)
        return true;
    if (!row->volumeId || !row->fileId)
        return false;
    const auto identity = identityOf(path);
    return !identity || identity->volumeId != *row->volumeId || identity->fileId != *row->fileId;
}

bool WatcherCoordinator::wasEvaluatedBefore(const std::string& path)
{
    const auto identity = identityOf(path);
    if (!identity)
        return false;
    const auto fingerprint = FileFingerprint::current(path);
    try {
        return m_db.withLock([&](Database& db) {
            const auto folder = db.folders().folderForPath(path);
            if (!folder)
                return false;
            for (const auto& recorded : db.watchedPaths().paths(identity->volumeId, identity->fileId)) {
                if (!isPath(recorded, folder->path))
                    continue;
                // The row still describes the item at its own path.
                if (const auto there = identityOf(recorded);
                    there && there->volumeId == identity->volumeId && there->fileId == identity->fileId)
                    return true;
                // Its path is gone, and the file system hands freed inode
                // numbers straight to new items: only an item that is still
                // exactly as recorded (moved, not recreated) was seen.
                if (!identityOf(recorded) && fingerprint) {
                    const auto row = db.watchedPaths().get(recorded);
                    if (row && row->fingerprint == fingerprint)
                        return true;
                }
            }
            return false;
        });
    } catch (const std::exception&) {
        return false;
    }
}

bool WatcherCoordinator::isLeftFromBeforeWatching(const std::string& path, SystemTime watchedSince)
{
    // Creating an item, renaming or moving it in, and writing to it all set
    // its change time; an item whose change time is earlier than the start
    // of watching has not been touched since.
    struct statx info { };
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_CTIME, &info) != 0 || !(info.stx_mask & STATX_CTIME))
        return false;
    // A change time SystemTime cannot hold is unreadable: no proof either way.
    const auto changed = timeFromSeconds(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec);
    if (!changed || *changed >= watchedSince)
        return false;
    try {
        return !m_db.withLock([&](Database& db) { return db.watchedPaths().get(path); });
    } catch (const std::exception&) {
        return false;
    }
}

bool WatcherCoordinator::isRealDirectory(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void WatcherCoordinator::recordAwaitingVolume(const std::string& path, const std::optional<WatchedPathState>& ran)
{
    if (const auto state = stateOfRunItem(path, ran, {}, false))
        recordState(*state);
}

void WatcherCoordinator::recordEvaluatedState(
    const std::string& path, const std::optional<WatchedPathState>& ran, const std::vector<HistoryEntry>& history)
{
    if (const auto state = stateOfRunItem(path, ran, history, true))
        recordState(*state);
}

std::optional<WatchedPathState> WatcherCoordinator::stateOfRunItem(const std::string& path,
    const std::optional<WatchedPathState>& ran, const std::vector<HistoryEntry>& history, bool evaluated)
{
    if (!ran)
        return std::nullopt;
    auto now = FileFingerprint::currentRecord(path, evaluated);
    if (!now || now->volumeId != ran->volumeId || now->fileId != ran->fileId)
        return std::nullopt;
    // An action applied to the item where it lies (a tag, a script) may have
    // changed it, and its look now is the run's own result. Otherwise what
    // was run is recorded, so that a change made since counts as one.
    const bool changedInPlace = std::any_of(history.begin(), history.end(), [&](const HistoryEntry& entry) {
        return entry.status == HistoryStatus::applied && entry.originalPath == path && entry.resultPath == path;
    });
    if (changedInPlace || !evaluated)
        return now;
    auto state = *ran;
    state.updatedAt = now->updatedAt;
    return state;
}

void WatcherCoordinator::recordState(const WatchedPathState& state)
{
    // A record without rows: a failure leaves no change without history.
    bool kept = false;
    try {
        recordItem({}, { state }, kept);
    } catch (const std::exception& error) {
        historyNotSaved(error);
    }
}

std::vector<WatchedPathState> WatcherCoordinator::evaluatedResultStates(
    const std::vector<HistoryEntry>& entries, const std::optional<WatchedPathState>& known)
{
    std::set<std::string> results;
    for (const auto& entry : entries) {
        if (entry.status == HistoryStatus::applied && !entry.resultPath.empty())
            results.insert(entry.resultPath);
    }
    std::vector<WatchedPathState> states;
    for (const auto& path : results) {
        if (known && known->path == path)
            states.push_back(*known);
        else if (auto state = FileFingerprint::currentRecord(path, true))
            states.push_back(std::move(*state));
    }
    return states;
}

std::optional<WatcherActivitySummary> WatcherCoordinator::activitySummary(const std::vector<HistoryEntry>& entries)
{
    WatcherActivitySummary summary;
    std::set<std::string> files;
    std::set<std::string> ruleNames;
    for (const auto& entry : entries) {
        if (entry.status != HistoryStatus::applied)
            continue;
        ++summary.actionCount;
        files.insert(entry.originalPath);
        ruleNames.insert(entry.ruleName);
    }
    if (summary.actionCount == 0)
        return std::nullopt;
    summary.fileCount = static_cast<int64_t>(files.size());
    summary.ruleNames.assign(ruleNames.begin(), ruleNames.end());
    return summary;
}

void WatcherCoordinator::beginProcessing(const std::string& root)
{
    std::lock_guard lock(m_activeProcessingMutex);
    ++m_activeProcessingRoots[root];
}

void WatcherCoordinator::endProcessing(const std::string& root)
{
    std::lock_guard lock(m_activeProcessingMutex);
    const auto found = m_activeProcessingRoots.find(root);
    if (found != m_activeProcessingRoots.end() && found->second > 1)
        --found->second;
    else if (found != m_activeProcessingRoots.end())
        m_activeProcessingRoots.erase(found);
}

} // namespace mirabo
