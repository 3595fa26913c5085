#pragma once

#include "model/ActionError.h"
#include "model/Enums.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace mirabo {

enum class DryRunStatus { wouldRun, wouldSkip, blockedByConflict, needsConfirmation };

template <> struct EnumTable<DryRunStatus> {
    static constexpr EnumEntries<DryRunStatus, 4> entries { {
        { DryRunStatus::wouldRun, "would_run" },
        { DryRunStatus::wouldSkip, "would_skip" },
        { DryRunStatus::blockedByConflict, "blocked_by_conflict" },
        { DryRunStatus::needsConfirmation, "needs_confirmation" },
    } };
};

// What an action that puts something into a folder does when the name is taken.
enum class MoveConflictResolution { rename, replace, skip };

template <> struct EnumTable<MoveConflictResolution> {
    static constexpr EnumEntries<MoveConflictResolution, 3> entries { {
        { MoveConflictResolution::rename, "rename" },
        { MoveConflictResolution::replace, "replace" },
        { MoveConflictResolution::skip, "skip" },
    } };
};

constexpr std::string_view label(MoveConflictResolution resolution)
{
    switch (resolution) {
    case MoveConflictResolution::rename:
        return "Rename the file";
    case MoveConflictResolution::replace:
        return "Replace existing file";
    case MoveConflictResolution::skip:
        return "Skip the file";
    }
    return {};
}

// The side-effect-free plan of one action on one path.
struct ActionPlan {
    ActionKind kind = ActionKind::moveToFolder;
    std::string description;
    std::string sourcePath;
    std::optional<std::string> targetPath;
    DryRunStatus status = DryRunStatus::wouldRun;
    // Where the item will be afterwards: what the rule's later actions see.
    std::string finalPath;
    // A new item made beside the source (a copy, a ZIP that keeps its
    // source); the engine feeds it to the rules as a new item.
    std::optional<std::string> copiedPath;
    // The item leaves the rule's reach: later actions of the rule stop.
    bool isTerminal = false;
    // The item that stands in the way and goes to the Trash to make room:
    // whatever the run meant to do with it next is done with.
    std::optional<std::string> replacedPath;
    std::optional<std::string> warning;

    friend bool operator==(const ActionPlan&, const ActionPlan&) = default;
};

} // namespace mirabo
