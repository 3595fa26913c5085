#include "screens/QuickPanelLogic.h"

#include <unordered_map>

namespace mirabo {

std::vector<int> reusableRows(const std::vector<std::string>& shownIds, const std::vector<WatchedFolder>& folders)
{
    std::unordered_map<std::string, int> shown;
    for (size_t i = 0; i < shownIds.size(); ++i)
        shown.emplace(shownIds[i], static_cast<int>(i));
    std::vector<int> rows;
    rows.reserve(folders.size());
    for (const WatchedFolder& folder : folders) {
        const auto found = shown.find(folder.id);
        if (found == shown.end()) {
            rows.push_back(-1);
        } else {
            rows.push_back(found->second);
            shown.erase(found);
        }
    }
    return rows;
}

} // namespace mirabo
