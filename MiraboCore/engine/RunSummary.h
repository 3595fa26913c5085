#pragma once

#include "model/ModelValues.h"

#include <string>
#include <vector>

namespace mirabo::RunSummary {

// The one-line banner after Run Now, such as "Run complete — 2 actions
// applied, 1 failed". Applied, failed, skipped and awaiting confirmation are
// counted in that order; undone rows are not counted.
std::string message(const std::vector<HistoryEntry>& rows);

} // namespace mirabo::RunSummary
