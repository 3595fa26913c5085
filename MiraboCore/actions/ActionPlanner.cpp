#include "actions/ActionPlanner.h"

#include "actions/ActionParams.h"
#include "actions/Destinations.h"
#include "actions/FileOperations.h"
#include "actions/LibraryImport.h"
#include "actions/RenamePatterns.h"
#include "actions/ScriptActions.h"
#include "actions/Shortcuts.h"
#include "actions/TagActions.h"
#include "actions/ZipCompression.h"
#include "actions/ZipExpansion.h"
#include "model/ActionError.h"
#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "model/Text.h"
#include "platform/FileOps.h"

namespace mirabo::ActionExecutor {
namespace {

constexpr std::string_view renamedSuffix = " (renamed to avoid an existing file)";
constexpr std::string_view replacingSuffix = " (replacing existing file)";

std::string stringOrEmpty(const Action& action, std::string_view key)
{
    return optionalStringParam(action, key).value_or("");
}

ActionPlan basePlan(const Action& action, const std::string& path)
{
    ActionPlan plan;
    plan.kind = action.kind;
    plan.sourcePath = path;
    plan.finalPath = path;
    return plan;
}

std::string skipExistingText(const std::string& target)
{
    return "Skip — a file already exists at " + target;
}

// Move and copy share everything but the verb, where the item ends up and
// whether it stays within the rule's reach.
ActionPlan planIntoFolder(const Action& action, const std::string& path, bool isMove)
{
    auto plan = basePlan(action, path);
    const auto name = paths::lastComponent(path);
    const auto destination = expandedDestination(stringOrEmpty(action, ActionParam::destination), path);
    const auto target = paths::appendingComponent(destination, name);
    plan.targetPath = target;

    // A file already in place must not be renamed next to itself.
    if (isMove && paths::standardize(paths::deletingLastComponent(path)) == paths::standardize(destination)) {
        plan.description = "Already in destination";
        plan.status = DryRunStatus::wouldSkip;
        return plan;
    }

    const auto resolution = conflictResolution(action, MoveConflictResolution::rename);
    const bool taken = fileops::exists(target);
    if (taken && resolution == MoveConflictResolution::skip) {
        plan.description = skipExistingText(target);
        plan.status = DryRunStatus::wouldSkip;
        plan.isTerminal = isMove;
        return plan;
    }

    std::string landing = target;
    std::string suffix;
    if (taken && resolution == MoveConflictResolution::rename) {
        landing = uniqueDest(destination, name);
        suffix = renamedSuffix;
    } else if (taken) {
        suffix = replacingSuffix;
    }
    plan.description = (isMove ? "Move to " : "Copy to ") + landing + suffix;
    plan.targetPath = landing;
    if (isMove) {
        plan.finalPath = landing;
        plan.isTerminal = true;
    } else {
        plan.copiedPath = landing;
    }
    plan.warning = destinationWarning(destination);
    return plan;
}

ActionPlan planRename(const Action& action, const std::string& path)
{
    auto plan = basePlan(action, path);
    auto newName = applyRenamePattern(stringOrEmpty(action, ActionParam::pattern), path);
    if (boolParam(action, ActionParam::cleanFileName, false))
        newName = cleanFileName(newName);
    const auto newPath = paths::appendingComponent(paths::deletingLastComponent(path), newName);
    plan.description = "Rename to " + newName;
    plan.targetPath = newPath;
    plan.finalPath = newPath;
    // On a case-insensitive volume a name that differs only in case finds
    // the file itself, so it counts as taken like any other.
    if (newPath == path)
        plan.status = DryRunStatus::wouldSkip;
    else if (fileops::exists(newPath))
        plan.status = DryRunStatus::blockedByConflict;
    return plan;
}

std::string tagText(const Action& action, std::string_view prefix)
{
    const auto tags = paramTags(action);
    std::string text(prefix);
    if (tags.empty())
        return text;
    if (tags.size() == 1 && action.params["tag"])
        return text + " '" + tags.front() + "'";
    if (tags.size() > 1)
        text += "s";
    text += ": ";
    for (std::size_t index = 0; index < tags.size(); ++index)
        text += (index == 0 ? "" : ", ") + tags[index];
    return text;
}

std::string firstScriptLine(const std::string& script)
{
    std::size_t start = 0;
    while (start <= script.size()) {
        auto end = script.find('\n', start);
        if (end == std::string::npos)
            end = script.size();
        if (end > start)
            return trimWhitespace(std::string_view(script).substr(start, end - start));
        start = end + 1;
    }
    return {};
}

void planOpenApplication(const Action& action, ActionPlan& plan)
{
    const auto application = trimWhitespaceAndNewlines(stringOrEmpty(action, ActionParam::applicationPath));
    plan.description = "Open application";
    if (application.empty()) {
        plan.status = DryRunStatus::wouldSkip;
        return;
    }
    const auto name = paths::deletingExtension(paths::lastComponent(application));
    if (!name.empty())
        plan.description = "Open " + name + (passesFileToApplication(action) ? " with file" : "");
}

ActionPlan planCompress(const Action& action, const std::string& path)
{
    auto plan = basePlan(action, path);
    const auto directory = compressionDirectory(action, path);
    const auto name = compressArchiveName(action, path);
    const auto archive = uniqueDest(directory, name);
    const bool deleting = deletesSourceAfterCompression(action);

    plan.description = "Compress to " + archive;
    if (archive != paths::appendingComponent(directory, name))
        plan.description += " (renamed to avoid an existing archive)";
    if (deleting)
        plan.description += "; permanently delete source after success";

    auto warning = destinationWarning(directory);
    if (deleting) {
        const std::string deletion = "The original file or folder and all its contents will be permanently deleted "
                                     "after the ZIP is created. This cannot be undone. Following actions apply to "
                                     "the ZIP.";
        warning = warning ? *warning + " " + deletion : deletion;
    }
    plan.warning = warning;
    plan.targetPath = archive;
    if (deleting)
        plan.finalPath = archive;
    else
        plan.copiedPath = archive;
    return plan;
}

ActionPlan planUncompress(const Action& action, const std::string& path)
{
    auto plan = basePlan(action, path);
    const auto extraction = zipExtractionPlan(action, path);
    const auto& destination = extraction.destination;
    plan.targetPath = destination;
    if (extraction.destinationExists && extraction.resolution == MoveConflictResolution::skip) {
        plan.description = skipExistingText(destination);
        plan.status = DryRunStatus::wouldSkip;
        plan.isTerminal = true;
        return plan;
    }
    plan.description = "Uncompress to " + destination;
    if (extraction.destinationExists && extraction.resolution == MoveConflictResolution::rename)
        plan.description += renamedSuffix;
    else if (extraction.destinationExists && extraction.resolution == MoveConflictResolution::replace)
        plan.description += replacingSuffix;
    plan.finalPath = destination;
    return plan;
}

DryRunStatus changeStatus(const Action& action, const std::string& path)
{
    return wouldChange(action, path) ? DryRunStatus::wouldRun : DryRunStatus::wouldSkip;
}

} // namespace

ActionPlan plan(const Action& action, const std::string& path)
{
    switch (action.kind) {
    case ActionKind::moveToFolder:
        return planIntoFolder(action, path, true);
    case ActionKind::copyToFolder:
        return planIntoFolder(action, path, false);
    case ActionKind::rename:
        return planRename(action, path);
    case ActionKind::importToLibrary:
        return planImportToLibrary(action, path);
    case ActionKind::compress:
        return planCompress(action, path);
    case ActionKind::uncompress:
        return planUncompress(action, path);
    default:
        break;
    }

    auto plan = basePlan(action, path);
    switch (action.kind) {
    case ActionKind::moveToTrash:
        plan.description = "Move to Trash";
        plan.targetPath = paths::appendingComponent(trashDir(), paths::lastComponent(path));
        plan.finalPath = *plan.targetPath;
        plan.isTerminal = true;
        break;
    case ActionKind::delete_:
        plan.description = "Delete permanently";
        plan.isTerminal = true;
        break;
    case ActionKind::addTag:
        plan.description = tagText(action, "Add tag");
        plan.status = changeStatus(action, path);
        break;
    case ActionKind::removeTag:
        plan.description = tagText(action, "Remove tag");
        plan.status = changeStatus(action, path);
        break;
    case ActionKind::setColorLabel: {
        const auto color = stringOrEmpty(action, ActionParam::color);
        plan.description = color.empty() ? "Clear color label" : "Set color label to " + color;
        plan.status = changeStatus(action, path);
        break;
    }
    case ActionKind::runScript: {
        const auto line = firstScriptLine(stringOrEmpty(action, ActionParam::script));
        plan.description = line.empty() ? "Run script" : "Run script: " + line;
        break;
    }
    case ActionKind::runShortcut: {
        const auto name = stringOrEmpty(action, ActionParam::shortcutName);
        plan.description = shortcutDescription(name, shortcutInputMode(action));
        if (trimWhitespaceAndNewlines(name).empty())
            plan.status = DryRunStatus::wouldSkip;
        break;
    }
    case ActionKind::openApplication:
        planOpenApplication(action, plan);
        break;
    default:
        break;
    }
    return plan;
}

std::string preview(const Action& action, const std::string& path)
{
    return plan(action, path).description;
}

Applied execute(const Action& action, const std::string& path)
{
    switch (action.kind) {
    case ActionKind::moveToFolder:
        return moveToFolder(action, path);
    case ActionKind::copyToFolder:
        return copyToFolder(action, path);
    case ActionKind::rename:
        return renameFile(action, path);
    case ActionKind::moveToTrash:
        return moveToTrash(path);
    case ActionKind::delete_:
        return delete_(path);
    case ActionKind::addTag:
        return applyTags(action, path, true);
    case ActionKind::removeTag:
        return applyTags(action, path, false);
    case ActionKind::setColorLabel:
        return setColor(action, path);
    case ActionKind::runScript:
        return runScript(action, path);
    case ActionKind::runShortcut:
        return runShortcut(action, path);
    case ActionKind::openApplication:
        return openApplication(action, path);
    case ActionKind::importToLibrary:
        return importToLibrary(action, path);
    case ActionKind::compress:
        return compress(action, path);
    case ActionKind::uncompress:
        return uncompress(action, path);
    }
    throw ActionError("unknown action kind");
}

} // namespace mirabo::ActionExecutor
