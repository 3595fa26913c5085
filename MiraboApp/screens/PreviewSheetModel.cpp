/*
 * Turns a dry run's result into the words and looks of a preview, keeping nothing between calls.
 * The subtitle and the limit banner speak of the whole result, the other functions of one
 * condition, path pair or action. A reached match limit shows in both of the first two: as a plus
 * in one, as a sentence in the other.
 */
#include "screens/PreviewSheetModel.h"

#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "screens/RuleDetailsModel.h"

namespace mirabo::PreviewSheetModel {

QString subtitle(const PreviewResult& result)
{
    return QString::number(result.filesScanned) + QStringLiteral(" items scanned \u00b7 ")
        + QString::number(qsizetype(result.matches.size()))
        + (result.reachedMatchLimit ? QStringLiteral("+ matched") : QStringLiteral(" matched"));
}

std::optional<QString> limitBanner(const PreviewResult& result)
{
    // Both are needed: a limit that was reached but has no number gives no banner, though the
    // subtitle still shows its plus.
    if (!result.reachedMatchLimit || !result.matchLimit)
        return std::nullopt;
    return QStringLiteral("Showing the first ") + QString::number(*result.matchLimit)
        + QStringLiteral(" matches. Narrow the folder scope or conditions to see fewer results.");
}

std::string conditionText(const ConditionPreview& condition)
{
    return std::string(label(condition.kind)) + " " + std::string(label(condition.operator_)) + " "
        + RuleDetails::shownConditionValue(condition.operator_, condition.value);
}

std::string transferLine(const std::string& sourcePath, const std::string& targetPath)
{
    return paths::lastComponent(sourcePath) + " -> " + paths::lastComponent(targetPath);
}

StatusLook statusLook(const ActionPreview& action)
{
    // Tested before the status, so an action with status wouldRun and a warning reads "Likely to
    // fail" in orange, not "Would run".
    if (action.warning)
        return { QStringLiteral("exclamationmark.triangle.fill"), StatusColor::orange, QStringLiteral("Likely to fail") };
    switch (action.status) {
    case DryRunStatus::wouldRun:
        return { QStringLiteral("arrow.turn.down.right"), StatusColor::accent, QStringLiteral("Would run") };
    case DryRunStatus::wouldSkip:
        return { QStringLiteral("minus.circle"), StatusColor::secondary, QStringLiteral("Would skip") };
    case DryRunStatus::blockedByConflict:
        return { QStringLiteral("exclamationmark.triangle.fill"), StatusColor::orange,
            QStringLiteral("Blocked by conflict") };
    case DryRunStatus::needsConfirmation:
        return { QStringLiteral("questionmark.circle.fill"), StatusColor::purple, QStringLiteral("Needs confirmation") };
    }
    // A status that no case names gets the look of a skip.
    return { QStringLiteral("minus.circle"), StatusColor::secondary, QStringLiteral("Would skip") };
}

} // namespace mirabo::PreviewSheetModel
