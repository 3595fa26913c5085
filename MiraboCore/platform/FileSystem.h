#pragma once

#include "platform/MoveIntentLog.h"
#include "platform/VolumePaths.h"

#include <string>
#include <vector>

namespace mirabo {

// What the file actions need from the machine's file systems. The standard
// implementation is the real one; tests override single members to stage a
// race or a missing volume. Every failure is a FileSystemError.
class FileSystem {
public:
    FileSystem();
    // The same, with moves across file systems writing their intent to
    // `moveIntents`, which must outlive this object.
    explicit FileSystem(MoveIntentLog* moveIntents);
    virtual ~FileSystem() = default;

    // The real file systems of this machine.
    static const FileSystem& standard();

    // Moves an item to `to` and never replaces anything there. Across file
    // systems the item is copied to a hidden name beside `to`, flushed,
    // renamed into place, and only then is the source removed; a failure
    // before that removes only the hidden copy. With a move intent log, the
    // intent is on disk before the copy takes its place and is finished
    // however the move ends, unless the process is killed meanwhile.
    virtual void moveItem(const std::string& from, const std::string& to) const;

    // Renames an item within its file system, never replacing anything at
    // `to` and never copying. Returns 0 or the errno of the failure (EEXIST
    // when the name is taken, ENOENT when a folder on the way is missing,
    // EXDEV across file systems); a failure leaves everything as it was.
    virtual int renameItem(const std::string& from, const std::string& to) const;

    // Copies an item to the new name `to`: links stay links, a folder is
    // never merged into an existing one, and a folder is never copied into
    // itself. The copy appears at `to` complete or not at all.
    virtual void copyItem(const std::string& from, const std::string& to) const;

    // Removes an item, a folder with everything in it.
    virtual void removeItem(const std::string& path) const;

    // Creates a folder with all missing parents; an existing folder is fine.
    virtual void createDirectories(const std::string& path) const;

    virtual std::vector<VolumePaths::Mount> mounts() const;
    // The current user's mount bases, found once: the user of a process
    // does not change, and finding the name may read the password database.
    virtual std::vector<std::string> mountBases() const;

    // The volume name when `path` lies on a volume that is not mounted.
    std::optional<std::string> unmountedVolume(const std::string& path) const;

private:
    std::vector<std::string> m_mountBases;
    MoveIntentLog* m_moveIntents = nullptr;
};

} // namespace mirabo
