#pragma once

#include "engine/DryRun.h"

#include <QString>

#include <optional>

namespace mirabo::PreviewSheetModel {

// "1200 items scanned · 500+ matched": no grouping, the plus only when
// matches were dropped.
QString subtitle(const PreviewResult& result);

// The limit banner's text, when matches were dropped and a limit is known.
std::optional<QString> limitBanner(const PreviewResult& result);

// "Name is x.pdf": kind, operator and the value as stored.
std::string conditionText(const ConditionPreview& condition);

// "a.pdf -> b.pdf": the two file names only, never their folders.
std::string transferLine(const std::string& sourcePath, const std::string& targetPath);

// The look of one action's verdict. A warning beats every status.
enum class StatusColor { accent, secondary, orange, purple };
struct StatusLook {
    QString symbol;
    StatusColor color;
    QString label;

    friend bool operator==(const StatusLook&, const StatusLook&) = default;
};
StatusLook statusLook(const ActionPreview& action);

} // namespace mirabo::PreviewSheetModel
