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
#include "model/ArchiveNames.h"
#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "model/Text.h"
#include "platform/FileOps.h"
#include "platform/Trash.h"

#include <sys/stat.h>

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

// Where the Trash would put the item at `path` now.
std::string trashPathFor(const std::string& path, const PlanningView& view)
{
    return Trash::freePath(paths::lastComponent(path), paths::deletingLastComponent(trashDir()),
        [&view](const std::string& candidate) { return view.exists(candidate); });
}

bool isFolder(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What a plan is for. A preview looks at everything it shows; the plan the
// run executes at once needs only what decides the outcome.
struct Purpose {
    bool executesNext = false;
    // The caller's look at the item, when it has one.
    const struct ::statx* look = nullptr;
};

// A run refuses a Trash that another user could change only as it puts
// something in; a preview says so before, with the same reason. The run's
// own plan leaves it to the Trash itself.
void checkTrash(const std::string& trash, const Purpose& purpose)
{
    if (!purpose.executesNext)
        Trash::check(trash);
}

// The move would fail with "Invalid argument" and the copy recurse into its
// own copy; both are refused before anything is done.
void refuseFolderIntoItself(const std::string& path, const std::string& content, const std::string& destination,
    bool isMove, const Purpose& purpose)
{
    if (!(purpose.look ? S_ISDIR(purpose.look->stx_mode) : isFolder(content)))
        return;
    // Links on the way to the destination can lead into the folder too.
    const bool inside = fileops::isSameOrInside(paths::standardize(destination), paths::standardize(path))
        || fileops::isSameOrInside(fileops::resolvedPath(destination), fileops::resolvedPath(path));
    if (inside)
        throw ActionError(isMove ? "A folder can't be moved into itself." : "A folder can't be copied into itself.");
}

// Under replace the item in the way goes to the Trash, which must never
// take the source along with it.
void refuseReplacingItself(const std::string& path, const std::string& target, const PlanningView& view)
{
    const auto source = paths::standardize(path);
    const auto replaced = paths::standardize(target);
    // On disk a hard link or a link on the way can make them one item too.
    const bool onDisk = view.holdsDiskItem(path) && view.holdsDiskItem(target);
    if (fileops::isSameOrInside(source, replaced) || (onDisk && replacedItemHoldsSource(path, target)))
        throw ActionError("The item at the destination is this item itself or holds it, so it can't be replaced.");
}

// Move and copy share everything but the verb, where the item ends up and
// whether it stays within the rule's reach.
ActionPlan planIntoFolder(
    const Action& action, const std::string& path, bool isMove, const PlanningView& view, const Purpose& purpose)
{
    auto plan = basePlan(action, path);
    const auto content = view.contentPath(path);
    const auto name = paths::lastComponent(path);
    // The execution would refuse a relative folder; the plan says so first.
    if (const auto stored = optionalStringParam(action, ActionParam::destination);
        stored && !isAbsoluteDestination(*stored))
        throw ActionError(std::string(relativeDestinationMessage));
    const auto destination = expandedDestination(stringOrEmpty(action, ActionParam::destination), content);
    const auto target = paths::appendingComponent(destination, name);
    plan.targetPath = target;

    // A file already in place must not be renamed next to itself.
    if (isMove && paths::standardize(paths::deletingLastComponent(path)) == paths::standardize(destination)) {
        plan.description = "Already in destination";
        plan.status = DryRunStatus::wouldSkip;
        return plan;
    }
    refuseFolderIntoItself(path, content, destination, isMove, purpose);

    // A move into the Trash folder trashes the item, under a free name
    // whatever the conflict policy says.
    if (isMove && isTrashFolder(destination)) {
        checkTrash(paths::deletingLastComponent(paths::standardize(destination)), purpose);
        const auto landing = trashPathFor(path, view);
        plan.description = "Move to " + landing + (landing == target ? "" : std::string(renamedSuffix));
        plan.targetPath = landing;
        plan.finalPath = landing;
        plan.isTerminal = true;
        return plan;
    }

    const auto resolution = conflictResolution(action, MoveConflictResolution::rename);
    // Under rename a taken name changes only where the item lands, and the
    // execution finds that out by itself.
    const bool taken = !(purpose.executesNext && resolution == MoveConflictResolution::rename) && view.exists(target);
    if (taken && resolution == MoveConflictResolution::skip) {
        plan.description = skipExistingText(target);
        plan.status = DryRunStatus::wouldSkip;
        plan.isTerminal = isMove;
        return plan;
    }

    std::string landing = target;
    std::string suffix;
    if (taken && resolution == MoveConflictResolution::rename) {
        landing = uniqueDest(destination, name, view);
        suffix = renamedSuffix;
    } else if (taken) {
        refuseReplacingItself(path, target, view);
        // The item in the way goes to the Trash.
        checkTrash(paths::deletingLastComponent(trashDir()), purpose);
        suffix = replacingSuffix;
        plan.replacedPath = target;
    }
    plan.description = (isMove ? "Move to " : "Copy to ") + landing + suffix;
    plan.targetPath = landing;
    if (isMove) {
        plan.finalPath = landing;
        plan.isTerminal = true;
    } else {
        plan.copiedPath = landing;
    }
    if (!purpose.executesNext)
        plan.warning = destinationWarning(destination);
    return plan;
}

ActionPlan planRename(const Action& action, const std::string& path, const PlanningView& view)
{
    auto plan = basePlan(action, path);
    auto newName = applyRenamePattern(stringOrEmpty(action, ActionParam::pattern), path,
        std::chrono::system_clock::now(), view.contentPath(path), view.plannedModification(path));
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
    else if (view.exists(newPath))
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

ActionPlan planCompress(const Action& action, const std::string& path, const PlanningView& view)
{
    auto plan = basePlan(action, path);
    const auto content = view.contentPath(path);
    // A link is refused a destination inside the folder it leads to from
    // where the plans so far leave it, as the run resolves it there.
    const auto ledTo = view.labelHolder(path);
    const auto directory
        = compressionDirectory(action, path, content, view.isFolder(ledTo) ? std::optional(ledTo) : std::nullopt);
    const auto name = compressArchiveName(action, path, content);
    const auto archive = uniqueDest(directory, name, view);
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

ActionPlan planUncompress(
    const Action& action, const std::string& path, const PlanningView& view, const Purpose& purpose)
{
    auto plan = basePlan(action, path);
    const auto extraction = zipExtractionPlan(action, path, view);
    const auto& destination = extraction.destination;
    plan.targetPath = destination;
    if (extraction.destinationExists && extraction.resolution == MoveConflictResolution::skip) {
        plan.description = skipExistingText(destination);
        plan.status = DryRunStatus::wouldSkip;
        plan.isTerminal = true;
        return plan;
    }
    // As the run meets them: the cache folder the archive is expanded in,
    // then the Trash the archive goes to.
    if (!purpose.executesNext)
        zip::checkExpansionFolder();
    checkTrash(paths::deletingLastComponent(trashDir()), purpose);
    view.rehearseExpansion(path, extraction.needsContainer, extraction.topLevelItems.front());
    plan.description = "Uncompress to " + destination;
    if (extraction.destinationExists && extraction.resolution == MoveConflictResolution::rename)
        plan.description += renamedSuffix;
    else if (extraction.destinationExists && extraction.resolution == MoveConflictResolution::replace) {
        plan.description += replacingSuffix;
        plan.replacedPath = destination;
    }
    plan.finalPath = destination;
    return plan;
}

// Tags are written through symbolic links, so a link whose original is
// missing fails with "No such file or directory"; the plan says why instead.
DryRunStatus labelStatus(const Action& action, const std::string& path, const PlanningView& view)
{
    const auto holder = view.labelHolder(path);
    if (!tagsWouldChange(action, view.tags(holder)))
        return DryRunStatus::wouldSkip;
    if (holder != path && !view.exists(holder))
        throw ActionError(std::string("The original of this symbolic link is missing, so its ")
            + (action.kind == ActionKind::setColorLabel ? "color label" : "tags") + " can't be changed.");
    return DryRunStatus::wouldRun;
}

} // namespace

ActionPlan plan(const Action& action, const std::string& path)
{
    return plan(action, path, PlanningView::disk());
}

namespace {

ActionPlan planFor(const Action& action, const std::string& path, const PlanningView& view, const Purpose& purpose)
{
    switch (action.kind) {
    case ActionKind::moveToFolder:
        return planIntoFolder(action, path, true, view, purpose);
    case ActionKind::copyToFolder:
        return planIntoFolder(action, path, false, view, purpose);
    case ActionKind::rename:
        return planRename(action, path, view);
    case ActionKind::importToLibrary:
        return planImportToLibrary(action, path);
    case ActionKind::compress:
        return planCompress(action, path, view);
    case ActionKind::uncompress:
        return planUncompress(action, path, view, purpose);
    default:
        break;
    }

    auto plan = basePlan(action, path);
    switch (action.kind) {
    case ActionKind::moveToTrash:
        checkTrash(paths::deletingLastComponent(trashDir()), purpose);
        plan.description = "Move to Trash";
        plan.targetPath = trashPathFor(path, view);
        plan.finalPath = *plan.targetPath;
        plan.isTerminal = true;
        break;
    case ActionKind::delete_:
        plan.description = "Delete permanently";
        plan.isTerminal = true;
        break;
    case ActionKind::addTag:
        plan.description = tagText(action, "Add tag");
        plan.status = labelStatus(action, path, view);
        break;
    case ActionKind::removeTag:
        plan.description = tagText(action, "Remove tag");
        plan.status = labelStatus(action, path, view);
        break;
    case ActionKind::setColorLabel: {
        const auto color = stringOrEmpty(action, ActionParam::color);
        plan.description = color.empty() ? "Clear color label" : "Set color label to " + color;
        plan.status = labelStatus(action, path, view);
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

} // namespace

ActionPlan plan(const Action& action, const std::string& path, const PlanningView& view)
{
    return planFor(action, path, view, Purpose {});
}

ActionPlan planToExecute(const Action& action, const std::string& path, const struct ::statx* look)
{
    return planFor(action, path, PlanningView::disk(), Purpose { true, look });
}

namespace {

// Under replace the item standing at `target` goes to the Trash first.
void recordReplacement(const Action& action, const std::string& target, PlannedFiles& files)
{
    if (conflictResolution(action, MoveConflictResolution::rename) == MoveConflictResolution::replace
        && files.exists(target))
        files.move(target, trashPathFor(target, files));
}

} // namespace

void recordPlanned(const Action& action, const ActionPlan& plan, PlannedFiles& files)
{
    const auto& source = plan.sourcePath;
    switch (action.kind) {
    case ActionKind::moveToFolder: {
        if (plan.finalPath == source)
            return;
        const auto folder = paths::deletingLastComponent(plan.finalPath);
        if (!isTrashFolder(folder)) {
            files.createFolders(folder);
            recordReplacement(action, plan.finalPath, files);
        }
        files.move(source, plan.finalPath);
        return;
    }
    case ActionKind::copyToFolder:
        if (!plan.copiedPath)
            return;
        files.createFolders(paths::deletingLastComponent(*plan.copiedPath));
        recordReplacement(action, *plan.copiedPath, files);
        files.copy(source, *plan.copiedPath);
        return;
    case ActionKind::rename:
    case ActionKind::moveToTrash:
        files.move(source, plan.finalPath);
        return;
    case ActionKind::delete_:
        files.remove(source);
        return;
    case ActionKind::addTag:
    case ActionKind::removeTag:
    case ActionKind::setColorLabel: {
        const auto holder = files.labelHolder(source);
        files.setTags(holder, tagsAfter(action, files.tags(holder)));
        return;
    }
    case ActionKind::compress:
        if (!plan.targetPath)
            return;
        files.createFolders(paths::deletingLastComponent(*plan.targetPath));
        files.createArchive(*plan.targetPath, source);
        if (plan.finalPath != source)
            files.remove(source);
        return;
    case ActionKind::uncompress: {
        // As the expansion does: the item in the way first, which may be the
        // archive itself, then the expanded item, then the archive.
        const bool archiveReplaced = paths::standardize(plan.finalPath) == paths::standardize(source);
        const auto extraction = zipExtractionPlan(action, source, files);
        const auto archive = files.contentPath(source);
        recordReplacement(action, plan.finalPath, files);
        files.createExpansion(plan.finalPath, archive, extraction.needsContainer, extraction.topLevelItems.front());
        if (!archiveReplaced)
            files.move(source, trashPathFor(source, files));
        return;
    }
    default:
        return;
    }
}

std::string preview(const Action& action, const std::string& path)
{
    return plan(action, path).description;
}

Applied execute(const Action& action, const std::string& path, const FileSystem& fs)
{
    switch (action.kind) {
    case ActionKind::moveToFolder:
        return moveToFolder(action, path, fs);
    case ActionKind::copyToFolder:
        return copyToFolder(action, path, fs);
    case ActionKind::rename:
        return renameFile(action, path, fs);
    case ActionKind::moveToTrash:
        return moveToTrash(path, fs);
    case ActionKind::delete_:
        return delete_(path, fs);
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
        return compress(action, path, fs);
    case ActionKind::uncompress:
        return uncompress(action, path, fs);
    }
    throw ActionError("unknown action kind");
}

} // namespace mirabo::ActionExecutor
