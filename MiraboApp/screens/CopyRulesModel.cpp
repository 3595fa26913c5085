/*
 * Holds the copy sheet's decisions as plain functions without widgets or state: its title, which
 * folders can receive the rules, and the words for a failure.
 */
#include "screens/CopyRulesModel.h"

#include "model/DisplayText.h"

namespace mirabo::CopyRulesModel {

QString title(size_t ruleCount)
{
    if (ruleCount == 1)
        return QStringLiteral("Copy Rule");
    return QStringLiteral("Copy ") + QString::number(qulonglong(ruleCount)) + QStringLiteral(" Rules");
}

std::vector<WatchedFolder> destinations(const std::vector<WatchedFolder>& folders, const std::string& sourceFolderID)
{
    std::vector<WatchedFolder> result;
    for (const auto& folder : folders) {
        if (folder.id != sourceFolderID)
            result.push_back(folder);
    }
    return result;
}

std::string defaultDestination(const std::vector<WatchedFolder>& destinations)
{
    return destinations.empty() ? std::string() : destinations.front().id;
}

// Membership in the list is what counts, so an id that is stale or names the source folder is
// refused too.
bool canCopy(const std::vector<WatchedFolder>& destinations, const std::string& destinationFolderID)
{
    for (const auto& folder : destinations) {
        if (folder.id == destinationFolderID)
            return true;
    }
    return false;
}

// The pointer must hold an exception, as rethrowing a null one is undefined.
QString errorMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        // The copy's refusals and the store's errors carry their own text.
        return displayText(failure.what());
    } catch (...) {
        return QStringLiteral("The rules could not be copied.");
    }
}

} // namespace mirabo::CopyRulesModel
