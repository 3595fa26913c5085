#pragma once

#include "model/ModelValues.h"

#include <QString>

#include <optional>

namespace mirabo::RuleCardModel {

// The card's "12 runs (30d)" and its hover help; none without statistics or
// with a total of 0.
struct RunCount {
    QString text;
    QString help;

    friend bool operator==(const RunCount&, const RunCount&) = default;
};
std::optional<RunCount> runCount(const std::optional<RuleRunStats>& stats);

// Which border the card draws: the selection wins over the expansion.
enum class Border { selected, expanded, plain };
Border border(bool isSelected, bool isExpanded);
double borderWidth(Border border);

// A switched-off rule and one this version cannot read are dimmed.
double opacity(const Rule& rule);

} // namespace mirabo::RuleCardModel
