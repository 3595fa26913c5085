/*
 * Adds up the summaries of automatic runs and words the totals as one notification. Wording it
 * changes nothing, so the counts keep growing until the owner starts with a fresh value.
 */
#include "model/PendingWatcherNotification.h"

#include "model/Text.h"

#include <algorithm>
#include <vector>

namespace mirabo {

void PendingWatcherNotification::add(const WatcherActivitySummary& summary)
{
    actionCount += summary.actionCount;
    fileCount += summary.fileCount;
    for (const auto& name : summary.ruleNames)
        ++ruleCounts[name];
}

std::optional<std::pair<std::string, std::string>> PendingWatcherNotification::makeNotification() const
{
    // Files counted without an action give no notice.
    if (actionCount < 1)
        return std::nullopt;
    std::string title = "Mirabo applied " + std::to_string(actionCount) + (actionCount == 1 ? " action" : " actions");

    // Most used first; equal counts by name in code-point order, which the
    // map's byte order already is.
    std::vector<std::pair<std::string, int64_t>> ranked(ruleCounts.begin(), ruleCounts.end());
    // The sort must be stable to keep the map's name order among equals: A 1, B 3, C 1, D 1
    // becomes B, A, C, D and reads "B, A, C and 1 more".
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string rules;
    if (ranked.empty())
        rules = "No rules";
    for (size_t i = 0; i < ranked.size() && i < 3; ++i)
        rules += (i == 0 ? "" : ", ") + bidiIsolated(ranked[i].first);
    if (ranked.size() > 3)
        rules += " and " + std::to_string(ranked.size() - 3) + " more";

    std::string body
        = std::to_string(fileCount) + (fileCount == 1 ? " file" : " files") + " processed. Rules: " + rules + ".";
    return std::make_pair(std::move(title), std::move(body));
}

} // namespace mirabo
