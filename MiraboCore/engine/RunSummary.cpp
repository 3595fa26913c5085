#include "engine/RunSummary.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace mirabo::RunSummary {

void Counts::add(const HistoryEntry& row)
{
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

std::string message(const Counts& counts)
{
    const std::array<std::pair<int64_t, std::string_view>, 4> labels { {
        { counts.applied, "applied" },
        { counts.failed, "failed" },
        { counts.skipped, "skipped" },
        { counts.needsConfirmation, "awaiting confirmation" },
    } };
    std::string parts;
    for (const auto& [count, label] : labels) {
        if (count == 0)
            continue;
        if (parts.empty())
            parts = std::to_string(count) + (count == 1 ? " action " : " actions ") + std::string(label);
        else
            parts += ", " + std::to_string(count) + " " + std::string(label);
    }
    if (parts.empty())
        return "Run complete — no matching files";
    return "Run complete — " + parts;
}

} // namespace mirabo::RunSummary
