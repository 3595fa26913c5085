/*
 * Installs a downloaded release beside the running one and hands the switch to a detached shell
 * script. InstallRoot recognises the installed layout, install unpacks and checks the archive and
 * returns the new tree's name, and launchInstaller passes that name to the script. The `mirabo`
 * link is left alone by install: the script moves it after the old process has ended. The start
 * time from processStartTime lets the script recognise that process.
 */
#include "services/ReleaseTree.h"

#include "model/Identifiers.h"
#include "platform/ChildProcess.h"
#include "platform/OwnedFolders.h"
#include "services/UpdateVersions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace mirabo {

namespace {

// Shared by ofFolder and install, so a tree that install names is recognised as an installation
// later.
constexpr std::string_view treePrefix = "mirabo-";

// Gives the link's text as stored, without resolving it; nullopt also when the path is not a link.
std::optional<std::string> readLink(const std::string& path)
{
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    if (error)
        return std::nullopt;
    return target.string();
}

// lstat describes the link itself, so a link to a folder does not count as a folder.
bool isDirectoryNoFollow(const std::string& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isRegularNoFollow(const std::string& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string lastComponent(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/mirabo" gives "/", and a bare "mirabo" gives ".", so the result is never empty.
std::string parentOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Best effort: a failure is dropped and a missing path is no error. Links inside are removed, not
// followed.
void removeTree(const std::string& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string errnoText(int error)
{
    return std::generic_category().message(error);
}

std::string tarFailure(const ChildResult& result)
{
    if (result.timedOut)
        return "The release archive took too long to unpack.";
    std::string detail = result.standardError;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' '))
        detail.pop_back();
    return "The release archive could not be unpacked" + (detail.empty() ? std::string(".") : ": " + detail);
}

// Only a failure to run the child becomes an UpdateError here. A bad exit or a timeout comes back
// in the result, which the caller must test.
ChildResult runTar(std::vector<std::string> arguments, std::chrono::milliseconds timeLimit)
{
    ChildProcessOptions options;
    options.program = "/usr/bin/tar";
    // A path with a colon would otherwise name a remote host.
    arguments.insert(arguments.begin(), "--force-local");
    options.arguments = std::move(arguments);
    options.timeLimit = timeLimit;
    try {
        return ChildProcess::run(options);
    } catch (const std::system_error& error) {
        throw UpdateError("The release archive could not be unpacked: " + std::string(error.what()));
    }
}

// Every member must lie inside the one tree folder, so nothing of the
// archive can land elsewhere even before the extracted tree is checked.
void checkMemberNames(const std::string& listing, const std::string& tree)
{
    std::istringstream lines(listing);
    std::string name;
    while (std::getline(lines, name)) {
        // tar may list the same member as "mirabo-1.2/x" or "./mirabo-1.2/x"; both are compared in
        // the first form.
        std::string relative = name.rfind("./", 0) == 0 ? name.substr(2) : name;
        // The slash after the tree name matters: without it "mirabo-1.20/x" would pass as part of
        // "mirabo-1.2".
        bool inside = relative == tree || relative == tree + "/" || relative.rfind(tree + "/", 0) == 0;
        bool climbs = false;
        // "mirabo-1.2/../x" has the right start yet leaves the folder. Comparing whole components
        // leaves a name such as "a..b" allowed.
        for (const fs::path& component : fs::path(relative))
            climbs = climbs || component == "..";
        if (!inside || climbs)
            throw UpdateError("The release archive holds an entry outside its folder: " + name);
    }
}

// Walks a link's target the way the kernel would, from the link's folder
// inside the tree. Text alone cannot judge it: with `top -> .`, the target
// `../top/..` of `a/esc` reads as staying inside, yet the kernel steps
// through `top` and its ".." lands above the tree. So a target may not step
// through another link at all; ending on one is fine, as that link gets its
// own walk, and so every chain of links stays inside too.
void checkLink(const fs::path& tree, const fs::path& relative, const fs::path& target)
{
    if (target.empty() || target.is_absolute())
        throw UpdateError("The release archive holds a link that leads outside it: " + relative.string());
    const fs::path linkFolder = relative.parent_path();
    // The position inside the tree, as a stack of components that is empty at the tree's root. For
    // the link `lib/a` with target `../bin/b` it goes from [lib] to [], then [bin], then [bin, b].
    std::vector<fs::path> folder(linkFolder.begin(), linkFolder.end());
    std::vector<fs::path> steps(target.begin(), target.end());
    for (size_t i = 0; i < steps.size(); ++i) {
        const fs::path& step = steps[i];
        // A trailing slash in the target yields an empty last component.
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            // Already at the tree's root, so one more step up would leave it.
            if (folder.empty())
                throw UpdateError("The release archive holds a link that leads outside it: " + relative.string());
            folder.pop_back();
            continue;
        }
        folder.push_back(step);
        // The last step may itself be a link, so it is not looked up.
        if (i + 1 == steps.size())
            break;
        fs::path reached = tree;
        for (const fs::path& part : folder)
            reached /= part;
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(reached, error)))
            throw UpdateError("The release archive holds a link that leads through another link: " + relative.string());
    }
}

// Only files, folders and links that stay inside the tree: anything else
// could reach outside it once installed.
void checkTree(const fs::path& tree)
{
    std::error_code error;
    // Without the option to follow folder links the walk does not descend through them, so it
    // stays in the tree and cannot loop.
    fs::recursive_directory_iterator it(tree, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        fs::path relative = path.lexically_relative(tree);
        if (fs::is_symlink(status)) {
            fs::path target = fs::read_symlink(path, error);
            if (error)
                break;
            checkLink(tree, relative, target);
        } else if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
            throw UpdateError("The release archive holds an entry that is not a file or folder: " + relative.string());
        }
    }
    // Errors from opening, advancing and reading all end the loop and arrive here. Without this
    // test a tree that was read only in part would count as checked.
    if (error)
        throw UpdateError("The unpacked release could not be read: " + error.message());
}

std::string readReleaseFile(const std::string& path)
{
    if (!isRegularNoFollow(path))
        throw UpdateError("The release archive has no RELEASE file.");
    std::ifstream file(path, std::ios::binary);
    // At most 256 bytes are read, and the text is then cut to what arrived. Only trailing blanks
    // and line ends are dropped; other surplus text makes the version comparison in install fail.
    std::string text(256, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

void writeFileAtomically(const std::string& path, const std::string& content)
{
    std::string temporary = path + ".partial";
    // O_EXCL fails when anything, even a link, already has the temporary name. The mode needs no
    // execute bit, as the script is run as an argument of /bin/sh.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw UpdateError("The installer could not be written: " + errnoText(errno));
    size_t written = 0;
    while (written < content.size()) {
        // A write may take only part of the content, so the loop goes on from where the last one
        // stopped.
        ssize_t count = ::write(fd, content.data() + written, content.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // Saved at once, since close and unlink may overwrite errno.
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw UpdateError("The installer could not be written: " + errnoText(error));
        }
        written += static_cast<size_t>(count);
    }
    // The content reaches the disk before the rename gives it its final name, so a crash cannot
    // leave that name on a half-written script.
    bool synced = ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Reports the step that failed: the saved error of fsync, or else the fresh one of rename.
        error = synced ? errno : error;
        ::unlink(temporary.c_str());
        throw UpdateError("The installer could not be written: " + errnoText(error));
    }
}

// A folder of a name never used before (a new identifier), as mkdtemp
// makes one: private whatever the umask, never one already there.
void makeFolder(const std::string& parent, const std::string& path)
{
    if (!OwnedFolders::makePrivate(AT_FDCWD, path).valid()) {
        const int error = errno;
        throw UpdateError("A private folder for the update could not be made in " + parent + ": " + errnoText(error));
    }
}

} // namespace

// For `/opt/m/mirabo-1.2/bin/mirabo` the tree is `/opt/m/mirabo-1.2` and the root `/opt/m`, whose
// link must read `mirabo-1.2`. The path must already be resolved: one that goes through the link
// has `mirabo` as its tree and gives none.
std::optional<InstallRoot> InstallRoot::ofExecutable(const std::string& executablePath)
{
    std::string binFolder = parentOf(executablePath);
    if (lastComponent(executablePath) != "mirabo" || lastComponent(binFolder) != "bin")
        return std::nullopt;
    std::string tree = parentOf(binFolder);
    std::optional<InstallRoot> root = ofFolder(parentOf(tree));
    if (!root || root->currentTree != lastComponent(tree))
        return std::nullopt;
    return root;
}

std::optional<InstallRoot> InstallRoot::ofFolder(const std::string& folder)
{
    // The target must be a bare name in the same folder, so an absolute or nested one is refused.
    // The prefix test must come before substr, which throws when the text is shorter than the
    // prefix.
    std::optional<std::string> target = readLink(folder + "/mirabo");
    if (!target || target->find('/') != std::string::npos || target->rfind(treePrefix, 0) != 0
        || !ReleaseTree::isPlainVersion(target->substr(treePrefix.size()))
        || !isDirectoryNoFollow(folder + "/" + *target))
        return std::nullopt;
    return InstallRoot { folder, *target };
}

bool InstallRoot::isWritable() const
{
    // Creating and renaming entries in a folder takes both write and search permission on it.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

PrivateFolder::PrivateFolder(const std::string& parent, const std::string& prefix)
{
    const std::string path = parent + "/" + prefix + makeIdentifier();
    makeFolder(parent, path);
    m_path = path;
}

std::unique_ptr<PrivateFolder> PrivateFolder::recordedUnpackFolder(const std::string& parent)
{
    std::unique_ptr<PrivateFolder> folder(new PrivateFolder());
    const std::string path = parent + "/" + std::string(TemporaryItems::updatePrefix) + makeIdentifier();
    folder->m_record = std::make_unique<TemporaryItemRecord>(path);
    makeFolder(parent, path);
    // Set only once the folder exists. If makeFolder throws, the destructor finds an empty path
    // and removes nothing.
    folder->m_path = path;
    return folder;
}

// The folder is removed here, before the members are destroyed, so the record object outlives the
// folder it names.
PrivateFolder::~PrivateFolder()
{
    if (!m_released && !m_path.empty())
        removeTree(m_path);
}

namespace ReleaseTree {

// Accepted text stays a single path component: "1.4.0-rc1" passes, "../x" fails at its first
// character and "1/2" at the slash. The spelled-out ranges do not depend on the locale.
bool isPlainVersion(const std::string& version)
{
    if (version.empty() || version.front() == '.' || version.front() == '-')
        return false;
    for (char c : version) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '+' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

// The checks run from cheap to final: member names before anything is unpacked, then the unpacked
// tree, then its version, and only then is the destination touched. A throw on the way removes the
// hidden folder through its owner. The time limit applies to each of the two tar runs separately.
std::string install(const InstallRoot& root, const std::string& archivePath, const std::string& version,
    const std::string& runningVersion, std::chrono::milliseconds timeLimit)
{
    if (!isPlainVersion(version))
        throw UpdateError("The release's version cannot name a folder: " + version);
    const std::string treeName = std::string(treePrefix) + version;

    ChildResult listing = runTar({ "-t", "-z", "-f", archivePath }, timeLimit);
    // A truncated listing is refused too, because the names cut off would escape the check below.
    if (!listing.succeeded() || listing.outputTruncated)
        throw UpdateError(tarFailure(listing));
    checkMemberNames(listing.standardOutput, treeName);

    // Unpacked beside the link, so that moving the tree into place is one
    // rename on the same file system and a half-unpacked tree is never
    // seen under its final name.
    const auto hidden = PrivateFolder::recordedUnpackFolder(root.folder);
    // The two options make the files belong to the user who unpacks them and apply that user's
    // umask to the archive's modes.
    ChildResult extraction = runTar(
        { "-x", "-z", "-f", archivePath, "-C", hidden->path(), "--no-same-owner", "--no-same-permissions" }, timeLimit);
    if (!extraction.succeeded())
        throw UpdateError(tarFailure(extraction));

    std::error_code error;
    // Exactly one top-level entry is allowed, and it must be the expected folder itself, not a
    // link to one.
    size_t entries = 0;
    for (fs::directory_iterator it(hidden->path(), error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++entries;
    const std::string unpacked = hidden->path() + "/" + treeName;
    if (error || entries != 1 || !isDirectoryNoFollow(unpacked))
        throw UpdateError("The release archive does not hold the folder " + treeName + ".");
    checkTree(unpacked);
    if (!isRegularNoFollow(unpacked + "/bin/mirabo"))
        throw UpdateError("The release archive has no bin/mirabo.");
    // The folder name comes from the version the caller asked for; this compares it with what the
    // archive says about itself.
    std::string released = readReleaseFile(unpacked + "/RELEASE");
    if (released != version)
        throw UpdateError("The release archive holds version " + released + ", not " + version + ".");
    // Only a strictly newer version passes: 1.4.0 over a running 1.4.0 is refused, and so is an
    // older one.
    if (compareVersions(released, runningVersion) != 1)
        throw UpdateError(
            "The release archive holds version " + released + ", which is not newer than " + runningVersion + ".");

    // A tree under the new name is a leftover of an interrupted update:
    // the link does not point to it, so nothing runs from it.
    const std::string destination = root.folder + "/" + treeName;
    // Must come before the removal below, which would otherwise delete the tree the link points
    // to.
    if (treeName == root.currentTree)
        throw UpdateError("The release is already installed.");
    // rename cannot replace a folder that has content, so the leftover goes first.
    removeTree(destination);
    if (::rename(unpacked.c_str(), destination.c_str()) != 0)
        throw UpdateError("The release could not be put in place: " + errnoText(errno));
    return treeName;
}

// Gives nullopt when the process is gone or the line is too short. The value stays text because
// the script compares it as text.
std::optional<std::string> processStartTime(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat))
        return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses
    // itself; the fields after the last ") " are plain numbers.
    size_t close = stat.rfind(") ");
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // The remainder begins with field 3, the state, so twenty reads end at field 22. For "42 (a)
    // b) S 1 …" the last ") " is the one before S. The script cuts field 20 of the same remainder.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field))
            return std::nullopt;
    }
    return field;
}

// The wait is counted in rounds of 0.2 seconds, five to a second, so a WAIT of 30 gives 150
// rounds. start_mirabo ends in exec and does not return, which is why the timeout branch cannot
// fall through to the swap. On a timeout or a failed swap the new tree is removed and the old one
// starts again.
const char* installerScript()
{
    // `mv -T` treats `mirabo` as the name to replace; without it the new link would be moved into
    // the folder the old link points to. The old tree is removed only after that move has
    // succeeded.
    return R"SCRIPT(#!/bin/sh
# Replaces the installed Mirabo tree once the application that started this
# script has ended, then starts Mirabo through the link. Every value arrives as
# a positional argument and every expansion is quoted.
ROOT=$1
NEW=$2
OLD=$3
PRIVATE=$4
PID=$5
START=$6
WAIT=$7

# The old application still runs while a process with its identifier and its
# start time exists and has not ended: a reused identifier is another process.
running() {
    STAT=$(/bin/cat "/proc/$PID/stat" 2>/dev/null) || return 1
    REST=${STAT##*") "}
    STATE=$(printf '%s\n' "$REST" | /usr/bin/cut -d ' ' -f 1)
    NOW=$(printf '%s\n' "$REST" | /usr/bin/cut -d ' ' -f 20)
    [ "$STATE" != "Z" ] && [ "$NOW" = "$START" ]
}

start_mirabo() {
    /bin/rm -rf -- "$PRIVATE"
    cd -- "$ROOT" || cd /
    exec "$ROOT/mirabo/bin/mirabo"
}

LEFT=$((WAIT * 5))
while running; do
    if [ "$LEFT" -le 0 ]; then
        # Nothing has been changed yet: the installed tree stays.
        /bin/rm -rf -- "$ROOT/$NEW"
        start_mirabo
    fi
    LEFT=$((LEFT - 1))
    /bin/sleep 0.2
done

# A new link moved over the old one is a single rename: there is no moment
# without an application.
LINK="$ROOT/.mirabo-link-$$"
/bin/rm -f -- "$LINK"
if /bin/ln -s -- "$NEW" "$LINK" && /bin/mv -T -- "$LINK" "$ROOT/mirabo"; then
    if [ "$OLD" != "$NEW" ]; then
        /bin/rm -rf -- "$ROOT/$OLD"
    fi
else
    /bin/rm -f -- "$LINK"
    /bin/rm -rf -- "$ROOT/$NEW"
fi
start_mirabo
)SCRIPT";
}

// The private folder must outlive this call, since the script runs from it and removes it at the
// end. A caller holding it as a PrivateFolder has to call release() after success, or the
// destructor deletes it under the running script.
void launchInstaller(const InstallRoot& root, const std::string& newTree, const std::string& privateFolder, pid_t pid,
    const std::string& startTime, std::chrono::seconds wait)
{
    const std::string script = privateFolder + "/install.sh";
    writeFileAtomically(script, installerScript());
    ChildProcessOptions options;
    options.program = "/bin/sh";
    // The order is the script's $1 to $7, with the script's own path as $0; a change here needs
    // the same change there.
    options.arguments = { script, root.folder, newTree, root.currentTree, privateFolder, std::to_string(pid), startTime,
        std::to_string(wait.count()) };
    // The script goes on after this application has ended, so it is given no stream of it.
    options.input = ChildInput::nullDevice;
    options.output = ChildOutput::discard;
    options.errorOutput = ChildOutput::discard;
    options.workingDirectory = root.folder;
    try {
        // Only a failure to start is reported here. What the script does later, including a failed
        // swap, does not come back to the caller.
        ChildProcess::launchDetached(options);
    } catch (const std::system_error& error) {
        throw UpdateError("The installer could not be started: " + std::string(error.what()));
    }
}

} // namespace ReleaseTree

} // namespace mirabo
