#pragma once

#include "model/ModelValues.h"

#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirabo::RuleListModel {

// The rules page's header for the selected folder (none: no folder).
QString headerTitle(const WatchedFolder* selectedFolder);
QString headerSubtitle(bool hasSelectedFolder, size_t ruleCount);

// "1 rule selected", "3 rules selected".
QString selectionText(size_t count);

// The ids after moving those at `sourceOffsets` to `destination`, an offset
// into the list before the move (0...count). The moved ids keep their order
// and end up just before the id that stood at `destination`, or at the end.
// Offsets outside the list are ignored.
std::vector<std::string> movedIds(
    const std::vector<std::string>& ids, const std::set<size_t>& sourceOffsets, size_t destination);

// The offsets of `moved` within `ids`, for a drop that carries identifiers.
std::set<size_t> offsetsOf(const std::vector<std::string>& ids, const std::set<std::string>& moved);

// A request to copy rules; each has its own identity, so a new request
// always opens a fresh sheet.
struct RuleCopyRequest {
    std::string id;
    std::string sourceFolderID;
    std::set<std::string> ruleIDs;
};
// None without a selected folder or without rules.
std::optional<RuleCopyRequest> copyRequest(
    const std::optional<std::string>& selectedFolderId, const std::set<std::string>& ruleIds);

// The selection kept when the shown rules change: only ids still shown.
std::set<std::string> narrowedSelection(const std::set<std::string>& selection, const std::vector<Rule>& rules);

// The action bar's buttons.
struct ActionBar {
    bool newRuleEnabled = false;
    bool runNowEnabled = false;
    QString runNowText;
    bool dryRunEnabled = false;
    QString dryRunText;
    // Every button is faded while no folder is selected.
    double opacity = 1.0;
};
ActionBar actionBar(bool hasSelectedFolder, bool isRunningNow, bool isPreviewing);

// The empty state: a folder without rules, or no folder at all.
struct EmptyState {
    QString symbol;
    QString title;
    QString message;
    bool offersNewRule = false;
};
EmptyState emptyState(bool hasSelectedFolder);

// The banner of a finished Run Now.
struct RunNowBannerLook {
    QString symbol;
    bool orange = false;
    bool hasButtons = false;
};
RunNowBannerLook runNowBanner(bool hasFailures);

} // namespace mirabo::RuleListModel
