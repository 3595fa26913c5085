/*
 * Decides how a rule card looks, as functions of the values passed in, with no state kept and no
 * widget touched.
 */
#include "screens/RuleCardModel.h"

namespace mirabo::RuleCardModel {

std::optional<RunCount> runCount(const std::optional<RuleRunStats>& stats)
{
    if (!stats)
        return std::nullopt;
    const int64_t total = stats->successCount + stats->failedCount;
    // Failed runs count too: 11 successes and 1 failure read as "12 runs (30d)", a single success
    // as "1 run (30d)".
    if (total < 1)
        return std::nullopt;
    return RunCount { QString::number(total) + (total == 1 ? QStringLiteral(" run (30d)") : QStringLiteral(" runs (30d)")),
        QStringLiteral("Last 30 days: %1 successful, %2 failed").arg(stats->successCount).arg(stats->failedCount) };
}

Border border(bool isSelected, bool isExpanded)
{
    if (isSelected)
        return Border::selected;
    return isExpanded ? Border::expanded : Border::plain;
}

double borderWidth(Border border)
{
    return border == Border::selected ? 1.5 : 1.0;
}

double opacity(const Rule& rule)
{
    return rule.enabled && rule.isSupported() ? 1.0 : 0.6;
}

} // namespace mirabo::RuleCardModel
