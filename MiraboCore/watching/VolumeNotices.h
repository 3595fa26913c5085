#pragma once

#include "model/ModelValues.h"
#include "platform/FileSystem.h"
#include "watching/WatcherReports.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirabo {

namespace VolumeNotices {

// The names, sorted, of the unmounted volumes that failed moves, copies and
// compressions of a run aimed at. Every action of the failed row's rule with
// the row's kind is asked, since the row does not say which one failed.
// Other failures are left to the history.
std::vector<std::string> disconnectedVolumes(const std::vector<HistoryEntry>& entries, const std::vector<Rule>& rules,
    const FileSystem& fs = FileSystem::standard());

} // namespace VolumeNotices

// Gathers the coordinator's missing-volume events into one user notification
// at a time, and names each volume only once until it has been connected.
// A plain value owned and used on one thread.
class VolumeUnavailableNotifier {
public:
    struct Notification {
        std::string title;
        std::string body;

        friend bool operator==(const Notification&, const Notification&) = default;
    };

    // True when the batch changed; false when every volume of the event has
    // already been announced and not connected since.
    bool add(const VolumeUnavailableEvent& event);
    void volumeConnected(const std::string& volumeName);
    void discardPending();
    // The notification of the pending batch, which is then emptied and its
    // volumes counted as announced; none when nothing is pending.
    std::optional<Notification> makeNotification();

private:
    void resetPending();

    std::set<std::string> m_reported;
    std::set<std::string> m_pendingVolumes;
    int64_t m_pendingFileCount = 0;
    std::set<std::string> m_pendingRuleNames;
    bool m_pendingAllRetry = true;
};

} // namespace mirabo
