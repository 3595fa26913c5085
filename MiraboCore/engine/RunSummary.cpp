#include "engine/RunSummary.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace mirabo::RunSummary {

std::string message(const std::vector<HistoryEntry>& rows)
{
    constexpr std::array<std::pair<HistoryStatus, std::string_view>, 4> labels { {
        { HistoryStatus::applied, "applied" },
        { HistoryStatus::failed, "failed" },
        { HistoryStatus::skipped, "skipped" },
        { HistoryStatus::needsConfirmation, "awaiting confirmation" },
    } };
    std::string parts;
    for (const auto& [status, label] : labels) {
        const auto count = std::count_if(
            rows.begin(), rows.end(), [status = status](const HistoryEntry& row) { return row.status == status; });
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
