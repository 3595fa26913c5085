#pragma once

#include "platform/TemporaryItems.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/types.h>

namespace mirabo {

// A failure of an update, carrying the text the user is shown.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where Mirabo is installed: a folder the user owns holding the link
// `mirabo` -> `mirabo-<version>` and the tree it names. Desktop and autostart
// entries run `mirabo/bin/mirabo` through the link, so they survive an update.
struct InstallRoot {
    std::string folder;
    // The name (not the path) of the tree the link points to.
    std::string currentTree;

    // The root of a running executable `<folder>/mirabo-<version>/bin/mirabo`,
    // when the link beside its tree points to that tree; none for a build
    // that was not installed from a release.
    static std::optional<InstallRoot> ofExecutable(const std::string& executablePath);
    // The root whose `mirabo` link names a `mirabo-<version>` folder in it.
    static std::optional<InstallRoot> ofFolder(const std::string& folder);

    // Whether the link can be replaced: an update needs to write beside it.
    bool isWritable() const;
    std::string launcherPath() const { return folder + "/mirabo/bin/mirabo"; }
};

// A fresh folder only the user can enter (mode 0700), removed with
// everything in it when this goes away, unless released to the installer.
class PrivateFolder {
public:
    // Throws UpdateError when the folder cannot be made.
    PrivateFolder(const std::string& parent, const std::string& prefix);
    // The unpack folder beside the installed tree, ".mirabo-update-<id>",
    // recorded as a temporary item before it exists: a process killed while
    // unpacking leaves a whole release there, which the next start removes.
    static std::unique_ptr<PrivateFolder> recordedUnpackFolder(const std::string& parent);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return m_path; }
    void release() { m_released = true; }

private:
    PrivateFolder() = default;

    std::unique_ptr<TemporaryItemRecord> m_record;
    std::string m_path;
    bool m_released = false;
};

namespace ReleaseTree {

// Whether a version text can name a tree folder: letters, digits and
// ". _ + -", not starting with "." or "-".
bool isPlainVersion(const std::string& version);

// Unpacks a verified archive into a hidden folder beside the link,
// checks the tree, and renames it to `mirabo-<version>` in the root.
// Returns that name. Throws UpdateError, leaving the root as it was.
std::string install(const InstallRoot& root, const std::string& archivePath, const std::string& version,
    const std::string& runningVersion, std::chrono::milliseconds timeLimit);

// The start time of a process as the kernel records it (field 22 of
// /proc/<pid>/stat), which tells a process from a later one that reuses
// its identifier.
std::optional<std::string> processStartTime(pid_t pid);

// Writes the installer script into the private folder and starts it
// detached. Once the process `pid` (with that start time) has ended, or
// `wait` has passed, it swaps the link to `newTree` in one rename, removes
// the old tree and the private folder, and starts Mirabo through the
// link. Throws UpdateError when the script cannot be written or started.
void launchInstaller(const InstallRoot& root, const std::string& newTree, const std::string& privateFolder, pid_t pid,
    const std::string& startTime, std::chrono::seconds wait);

// The script's text; it takes every value as a positional argument.
const char* installerScript();

} // namespace ReleaseTree

} // namespace mirabo
