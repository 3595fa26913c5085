/*
 * Turns failed actions and missing-volume events into the names of volumes the user should
 * connect. The notifier gathers events into a pending batch, which makeNotification words, marks
 * as announced and empties. A volume moves from pending to reported there, and only
 * volumeConnected lets it be announced again.
 */
#include "watching/VolumeNotices.h"

#include "model/Text.h"

#include <algorithm>
#include <array>

namespace mirabo {

namespace VolumeNotices {

std::vector<std::string> disconnectedVolumes(
    const std::vector<HistoryEntry>& entries, const std::vector<Rule>& rules, const FileSystem& fs)
{
    constexpr std::array<ActionKind, 3> destinationKinds { ActionKind::moveToFolder, ActionKind::copyToFolder,
        ActionKind::compress };
    std::set<std::string> volumes;
    for (const auto& entry : entries) {
        // A row without a rule cannot be traced to a destination, as the path is read from the
        // rule's actions.
        if (entry.status != HistoryStatus::failed || !entry.ruleId
            || std::find(destinationKinds.begin(), destinationKinds.end(), entry.actionKind) == destinationKinds.end())
            continue;
        const auto rule = std::find_if(
            rules.begin(), rules.end(), [&](const Rule& candidate) { return candidate.id == *entry.ruleId; });
        if (rule == rules.end())
            continue;
        for (const auto& action : rule->actions) {
            if (action.kind != entry.actionKind)
                continue;
            const JSONValue* destination = action.params["destination"];
            const auto text = destination ? destination->stringValue() : std::nullopt;
            if (!text)
                continue;
            if (auto volume = fs.unmountedVolume(*text))
                volumes.insert(std::move(*volume));
        }
    }
    return { volumes.begin(), volumes.end() };
}

} // namespace VolumeNotices

bool VolumeUnavailableNotifier::add(const VolumeUnavailableEvent& event)
{
    std::vector<std::string> fresh;
    for (const auto& volume : event.volumes) {
        // Only volumes not yet announced join the batch; an event naming one announced and one new
        // volume adds just the new one.
        if (!m_reported.contains(volume))
            fresh.push_back(volume);
    }
    if (fresh.empty())
        return false;
    m_pendingVolumes.insert(fresh.begin(), fresh.end());
    // Counted once per accepted event, however many volumes it names.
    ++m_pendingFileCount;
    m_pendingRuleNames.insert(event.ruleNames.begin(), event.ruleNames.end());
    // One event that will not be retried turns the closing advice to Run Now for the whole batch.
    m_pendingAllRetry = m_pendingAllRetry && event.willRetry;
    return true;
}

void VolumeUnavailableNotifier::volumeConnected(const std::string& volumeName)
{
    m_reported.erase(volumeName);
    m_pendingVolumes.erase(volumeName);
    // While another volume is still pending, the file count and rule names stay as gathered.
    if (m_pendingVolumes.empty())
        resetPending();
}

void VolumeUnavailableNotifier::discardPending()
{
    resetPending();
}

std::optional<VolumeUnavailableNotifier::Notification> VolumeUnavailableNotifier::makeNotification()
{
    if (m_pendingVolumes.empty())
        return std::nullopt;
    const auto count = m_pendingVolumes.size();
    const bool one = count == 1;
    Notification notification;
    notification.title = one ? "\u201C" + bidiIsolated(*m_pendingVolumes.begin()) + "\u201D isn't connected"
                             : std::to_string(count) + " disks or shares aren't connected";

    std::string ruleList;
    std::size_t listed = 0;
    for (const auto& name : m_pendingRuleNames) {
        // At most three names are written out, in sorted order: five rules give three names
        // followed by " and 2 more".
        if (listed == 3)
            break;
        if (listed > 0)
            ruleList += ", ";
        ruleList += bidiIsolated(name);
        ++listed;
    }
    if (m_pendingRuleNames.size() > 3)
        ruleList += " and " + std::to_string(m_pendingRuleNames.size() - 3) + " more";

    const std::string closing = m_pendingAllRetry
        ? std::string("Mirabo will try again when ") + (one ? "it's" : "they're")
            + " connected, if watching is still on."
        : std::string("Connect ") + (one ? "it" : "them") + ", then use Run Now.";
    notification.body = std::to_string(m_pendingFileCount) + (m_pendingFileCount == 1 ? " file" : " files")
        + " couldn't be moved or copied. Rules: " + ruleList + ". " + closing;

    // Must come before resetPending, which clears the pending set being copied here.
    m_reported.insert(m_pendingVolumes.begin(), m_pendingVolumes.end());
    resetPending();
    return notification;
}

void VolumeUnavailableNotifier::resetPending()
{
    m_pendingVolumes.clear();
    m_pendingFileCount = 0;
    m_pendingRuleNames.clear();
    // True is the neutral start for the && in add, so an untouched batch takes the first event's
    // value.
    m_pendingAllRetry = true;
}

} // namespace mirabo
