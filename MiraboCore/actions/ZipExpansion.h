#pragma once

#include "actions/ActionTypes.h"
#include "actions/PlannedFiles.h"
#include "actions/Undo.h"
#include "model/ModelValues.h"
#include "platform/FileSystem.h"
#include "platform/TemporaryItems.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirabo {

// How an archive will be expanded: where the result goes and whether a
// folder is made to hold several top-level items.
struct ZipExtractionPlan {
    std::string destination;
    std::vector<std::string> topLevelItems;
    bool needsContainer = false;
    // Something existed at the first-choice destination.
    bool destinationExists = false;
    MoveConflictResolution resolution = MoveConflictResolution::rename;

    friend bool operator==(const ZipExtractionPlan&, const ZipExtractionPlan&) = default;
};

} // namespace mirabo

namespace mirabo::ActionExecutor {

// The distinct first path pieces of the archive's entries, without the
// metadata folder "__MACOSX", sorted by their canonically composed form.
// Throws ActionError: "Could not read ZIP archive: " and the reason, or the
// invalid-entry message for a top-level "." or "..".
std::vector<std::string> zipTopLevelItems(const std::string& path);

// The extraction plan of the archive at `path` under the action's
// "on_conflict" policy (rename by default); a taken destination is
// renamed to the first free numbered variant under rename.
ZipExtractionPlan zipExtractionPlan(const Action& action, const std::string& path);
// The same seen through `view`: the archive is read where its content lies,
// and names are taken as the view sees them.
ZipExtractionPlan zipExtractionPlan(const Action& action, const std::string& path, const PlanningView& view);

// Expands the archive in a private folder, moves the result beside the
// archive (one top-level item as itself, several in a folder named like
// the archive) and then moves the archive to the Trash. A Trash or cache
// folder that fails its checks stops it before anything is put beside the
// archive. Under replace the
// item in the way goes to the Trash first; under skip a taken destination
// fails with the skip message. Nothing half-expanded is ever left beside
// the archive, and the private folder goes on every way out. The result
// is the expanded item, with nothing to undo. Failures are ActionError or
// FileSystemError.
Applied uncompress(const Action& action, const std::string& path, const FileSystem& fs = FileSystem::standard());

} // namespace mirabo::ActionExecutor

namespace mirabo::zip {

// The first free name for `fileName` in `folder` (the name itself or a
// numbered variant).
using FreeNameFinder = std::function<std::string(const std::string& folder, const std::string& fileName)>;

// The extraction plan of the archive at `path` under `resolution`; used by
// both the plan and the execution of an uncompress action.
ZipExtractionPlan planExtraction(const std::string& path, MoveConflictResolution resolution,
    const FreeNameFinder& uniqueDestination, const PlanningView& view = PlanningView::disk());

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::string defaultCacheHome();

// Throws the ActionError with which ExpansionFolder would refuse the cache
// folder under `cacheHome`, making and changing nothing: a Dry Run tells so
// that an uncompress would fail.
void checkExpansionFolder(const std::string& cacheHome = defaultCacheHome());

// A private folder (mode 0700) for expanding one archive, on the archive's
// file system so that the finished result is moved out by rename: under
// <cacheHome>/mirabo when that lies on the same file system, else in the
// archive's own folder (also when the cache folder cannot be made). The
// cache folder is checked from / as the folders of the user's own data are
// (see OwnedFolders) and the private folder made through its descriptor;
// one that another user could read or change is never used. Inside it, the
// empty work folder named ".mirabo-uncompress-" and a new identifier. Both
// go, with everything in them, when the object does.
class ExpansionFolder {
public:
    // Throws ActionError with the system's reason, or with the refusal of
    // the cache folder (the folder at fault and the mend).
    explicit ExpansionFolder(const std::string& archivePath, const std::string& cacheHome = defaultCacheHome());
    ~ExpansionFolder();
    ExpansionFolder(const ExpansionFolder&) = delete;
    ExpansionFolder& operator=(const ExpansionFolder&) = delete;

    const std::string& root() const { return m_root; }
    const std::string& work() const { return m_work; }

private:
    // Declared first, so that it goes last, once the folders are removed.
    std::unique_ptr<TemporaryItemRecord> m_record;
    std::string m_root;
    std::string m_work;
};

} // namespace mirabo::zip
