#pragma once

#include "platform/UniqueFd.h"

#include <optional>
#include <string>
#include <string_view>

namespace mirabo {

// The items Mirabo makes for a moment beside the user's files: a copy being
// assembled before it is renamed into place (".mirabo-partial-<UUID>"), an
// archive being written (".mirabo-<UUID>.zip.part") and the private folders of
// an expansion (".mirabo-uncompress-..."), a release being unpacked beside
// the installed tree (".mirabo-update-..."), and the scratch folder in the
// temporary folder where a Dry Run makes the archives it plans
// ("mirabo-dry-run-<UUID>"). None of them is ever the only
// complete copy of a file: the original stays until the item has been renamed
// into place. A process killed meanwhile leaves them behind, so each one is
// recorded, before it is made, in a small file of its own under
// $XDG_DATA_HOME/com.velquin.mirabo/temporary-items, which is held locked for
// as long as the item may exist; the next start removes what the records of
// ended processes name.
namespace TemporaryItems {

inline constexpr std::string_view partialCopyPrefix = ".mirabo-partial-";
inline constexpr std::string_view expansionPrefix = ".mirabo-uncompress-";
inline constexpr std::string_view updatePrefix = ".mirabo-update-";
inline constexpr std::string_view archivePrefix = ".mirabo-";
inline constexpr std::string_view archiveSuffix = ".zip.part";
inline constexpr std::string_view dryRunScratchPrefix = "mirabo-dry-run-";

// Whether a file name is one that Mirabo gives its temporary items. Such
// names never reach the rules.
bool isTemporaryName(std::string_view name);

// The folder of the records; none without a home folder.
std::optional<std::string> recordFolder();

// Removes every temporary item named by a record whose process has ended,
// then the record. An item is removed only when its name is still one of
// ours and it belongs to this user; anything else at that path is left
// alone. Records of running processes (this one included) are kept, and so
// is anything in the folder that is no record of the user's own. Returns
// the number of items removed. Throws UntrustedFolderError, saying why and
// what to do, where the folder is not to be used: a link at its name, or a
// folder that another user could change. Anything else is best effort.
int removeLeftovers();

} // namespace TemporaryItems

// The record of one temporary item, written when the object is made, before
// the item is, and removed when it goes, once the item has been renamed into
// place or removed. Writing the record is best effort: the operation does not
// fail for want of it.
class TemporaryItemRecord {
public:
    explicit TemporaryItemRecord(const std::string& itemPath);
    ~TemporaryItemRecord();
    TemporaryItemRecord(const TemporaryItemRecord&) = delete;
    TemporaryItemRecord& operator=(const TemporaryItemRecord&) = delete;

private:
    UniqueFd m_folder;
    std::string m_name;
    int m_fd = -1;
};

} // namespace mirabo
