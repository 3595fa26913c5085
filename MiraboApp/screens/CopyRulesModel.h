#pragma once

#include "model/ModelValues.h"

#include <QString>

#include <exception>
#include <string>
#include <vector>

namespace mirabo::CopyRulesModel {

// "Copy Rule", "Copy 3 Rules".
QString title(size_t ruleCount);

// Every watched folder but the source, in store order.
std::vector<WatchedFolder> destinations(const std::vector<WatchedFolder>& folders, const std::string& sourceFolderID);

// The first destination, or "" (no destination) when there is none.
std::string defaultDestination(const std::vector<WatchedFolder>& destinations);

bool canCopy(const std::vector<WatchedFolder>& destinations, const std::string& destinationFolderID);

// What the sheet shows for a failed copy: the refusal's own message, or a
// generic one for a failure that has none fit to show.
QString errorMessage(const std::exception_ptr& error);

} // namespace mirabo::CopyRulesModel
