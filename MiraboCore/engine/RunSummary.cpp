/*
 * Turns the history rows of a run into text for the user. Rows are tallied by status, all at once
 * or as they come, and the banners of finished and stopped runs word that tally through one shared
 * helper. Changes left without history take a separate path: the applied rows are picked out and
 * then listed line by line with their paths.
 */
#include "engine/RunSummary.h"

#include "model/RuleSchema.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace mirabo::RunSummary {

void Counts::add(const HistoryEntry& row)
{
    // Without a default, a status that gets no case here is left out of every banner.
    switch (row.status) {
    case HistoryStatus::applied:
        ++applied;
        break;
    case HistoryStatus::failed:
        ++failed;
        break;
    case HistoryStatus::skipped:
        ++skipped;
        break;
    case HistoryStatus::needsConfirmation:
        ++needsConfirmation;
        break;
    case HistoryStatus::undone:
        break;
    }
}

void Counts::add(const std::vector<HistoryEntry>& rows)
{
    for (const auto& row : rows)
        add(row);
}

std::string message(const std::vector<HistoryEntry>& rows)
{
    Counts counts;
    counts.add(rows);
    return message(counts);
}

namespace {

// "2 actions applied, 1 failed"; empty when nothing was counted.
std::string parts(const Counts& counts)
{
    const std::array<std::pair<int64_t, std::string_view>, 4> labels { {
        { counts.applied, "applied" },
        { counts.failed, "failed" },
        { counts.skipped, "skipped" },
        { counts.needsConfirmation, "awaiting confirmation" },
    } };
    std::string text;
    for (const auto& [count, label] : labels) {
        if (count == 0)
            continue;
        // Only the first non-zero count carries the noun, and its number decides singular or
        // plural: 1 failed and 3 skipped give "1 action failed, 3 skipped".
        if (text.empty())
            text = std::to_string(count) + (count == 1 ? " action " : " actions ") + std::string(label);
        else
            text += ", " + std::to_string(count) + " " + std::string(label);
    }
    return text;
}

} // namespace

std::string message(const Counts& counts)
{
    const auto counted = parts(counts);
    return counted.empty() ? "Run complete — no matching files" : "Run complete — " + counted;
}

std::string stoppedMessage(const Counts& counts)
{
    const auto counted = parts(counts);
    return counted.empty() ? "Run stopped — nothing was changed" : "Run stopped — " + counted;
}

std::string stoppedMessage(const Counts& counts, int64_t changesWithoutHistory)
{
    // Past this point at least one file changed, so the wording "nothing was changed" cannot
    // appear: empty counts with 1 change give "Run stopped — 1 change without history".
    if (changesWithoutHistory <= 0)
        return stoppedMessage(counts);
    const auto counted = parts(counts);
    return "Run stopped — " + (counted.empty() ? std::string() : counted + ", ") + std::to_string(changesWithoutHistory)
        + (changesWithoutHistory == 1 ? " change" : " changes") + " without history";
}

std::vector<HistoryEntry> changesWithoutHistory(std::vector<HistoryEntry> rows)
{
    // Works on the parameter's own copy and keeps the remaining rows in order.
    std::erase_if(rows, [](const HistoryEntry& row) { return row.status != HistoryStatus::applied; });
    return rows;
}

std::string withoutHistoryText(const std::vector<HistoryEntry>& changes)
{
    // An empty list still yields the plural heading, with no lines below it.
    std::string text = std::string(changes.size() == 1 ? "This change has" : "These changes have")
        + " no history entry and can't be undone from Mirabo:";
    for (const auto& change : changes) {
        text += "\n" + std::string(label(change.actionKind)) + ": " + change.originalPath;
        // An action that left the file in place has equal paths and shows just the one.
        if (change.resultPath != change.originalPath)
            text += " \u2192 " + change.resultPath;
    }
    return text;
}

} // namespace mirabo::RunSummary
