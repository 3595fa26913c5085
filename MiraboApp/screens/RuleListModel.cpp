/*
 * Turns the state of the rules page (selected folder, rule count, selection, running flags) into
 * its texts, button states, symbols and reordered id lists. The functions keep no state and touch
 * no widgets: a caller passes in current values and applies what comes back. offsetsOf and
 * movedIds work as a pair, the first finding the offsets that the second takes.
 */
#include "screens/RuleListModel.h"

#include "model/DisplayText.h"
#include "model/Identifiers.h"
#include "model/Paths.h"

namespace mirabo::RuleListModel {

QString headerTitle(const WatchedFolder* selectedFolder)
{
    if (!selectedFolder)
        return QStringLiteral("Rules");
    // Only the last part of the path is shown, passed through displayText first.
    return displayText(paths::lastComponent(selectedFolder->path));
}

QString headerSubtitle(bool hasSelectedFolder, size_t ruleCount)
{
    if (!hasSelectedFolder)
        return QStringLiteral("Select a folder to manage its rules");
    return QString::number(qulonglong(ruleCount)) + (ruleCount == 1 ? QStringLiteral(" rule") : QStringLiteral(" rules"))
        + QStringLiteral(" \u00b7 drag to reorder");
}

QString selectionText(size_t count)
{
    return QString::number(qulonglong(count)) + (count == 1 ? QStringLiteral(" rule") : QStringLiteral(" rules"))
        + QStringLiteral(" selected");
}

// One pass sorts the ids into three groups, which are then joined. With ids a, b, c, d, offsets
// {0, 2} and destination 3, b goes to before, a and c to moved, d to after, giving b, a, c, d.
std::vector<std::string> movedIds(
    const std::vector<std::string>& ids, const std::set<size_t>& sourceOffsets, size_t destination)
{
    std::vector<std::string> moved;
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (sourceOffsets.contains(i))
            moved.push_back(ids[i]);
        else if (i < destination)
            before.push_back(ids[i]);
        else
            after.push_back(ids[i]);
    }
    std::vector<std::string> result = std::move(before);
    result.insert(result.end(), moved.begin(), moved.end());
    result.insert(result.end(), after.begin(), after.end());
    return result;
}

// Ids in `moved` that are not in the list add no offset, so the result can be smaller than
// `moved`.
std::set<size_t> offsetsOf(const std::vector<std::string>& ids, const std::set<std::string>& moved)
{
    std::set<size_t> offsets;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (moved.contains(ids[i]))
            offsets.insert(i);
    }
    return offsets;
}

std::optional<RuleCopyRequest> copyRequest(
    const std::optional<std::string>& selectedFolderId, const std::set<std::string>& ruleIds)
{
    if (!selectedFolderId || ruleIds.empty())
        return std::nullopt;
    return RuleCopyRequest { makeIdentifier(), *selectedFolderId, ruleIds };
}

std::set<std::string> narrowedSelection(const std::set<std::string>& selection, const std::vector<Rule>& rules)
{
    // Walking the shown rules rather than the selection drops ids whose rule is gone.
    std::set<std::string> kept;
    for (const auto& rule : rules) {
        if (selection.contains(rule.id))
            kept.insert(rule.id);
    }
    return kept;
}

ActionBar actionBar(bool hasSelectedFolder, bool isRunningNow, bool isPreviewing)
{
    ActionBar bar;
    bar.newRuleEnabled = hasSelectedFolder;
    // Each button only blocks a second run of its own kind.
    bar.runNowEnabled = hasSelectedFolder && !isRunningNow;
    bar.runNowText = isRunningNow ? QStringLiteral("Running…") : QStringLiteral("Run Now");
    bar.dryRunEnabled = hasSelectedFolder && !isPreviewing;
    bar.dryRunText = isPreviewing ? QStringLiteral("Scanning…") : QStringLiteral("Preview (Dry Run)");
    // The fade depends on the folder alone; a running or previewing state disables its button
    // without fading the bar.
    bar.opacity = hasSelectedFolder ? 1.0 : 0.45;
    return bar;
}

EmptyState emptyState(bool hasSelectedFolder)
{
    // The last value decides whether New Rule is offered, which needs a folder to put the rule in.
    if (hasSelectedFolder)
        return { QStringLiteral("list.bullet.rectangle"), QStringLiteral("No rules yet"),
            QStringLiteral("Create a rule to automate files in this folder."), true };
    return { QStringLiteral("sidebar.left"), QStringLiteral("No folder selected"),
        QStringLiteral("Pick a folder on the left to see its rules."), false };
}

RunNowBannerLook runNowBanner(bool hasFailures)
{
    if (hasFailures)
        return { QStringLiteral("exclamationmark.triangle.fill"), true, true };
    return { QStringLiteral("checkmark.circle.fill"), false, false };
}

} // namespace mirabo::RuleListModel
