#pragma once

#include "model/ModelValues.h"

#include <string>
#include <vector>

namespace mirabo {

// For each folder of `folders`, in order, the position in `shownIds` of the
// row already showing a folder of the same id, or -1 where a row must be
// made. Each shown row serves at most one folder.
std::vector<int> reusableRows(const std::vector<std::string>& shownIds, const std::vector<WatchedFolder>& folders);

} // namespace mirabo
