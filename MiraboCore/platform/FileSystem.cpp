#include "platform/FileSystem.h"

#include "model/Paths.h"
#include "platform/FileOps.h"
#include "platform/FileSystemError.h"
#include "platform/TemporaryItems.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace mirabo {
namespace {

std::optional<std::string> realPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

bool isSameOrBelow(const std::string& path, const std::string& folder)
{
    return path == folder
        || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0
            && (folder == "/" || path[folder.size()] == '/'));
}

// The hidden name is ours, not the user's: a failure while writing under it
// names the place the user chose, and what lies below it there.
FileSystemError namingTarget(const FileSystemError& error, const std::string& temporary, const std::string& to)
{
    std::string message = error.what();
    for (size_t at = message.find(temporary); at != std::string::npos; at = message.find(temporary, at + to.size()))
        message.replace(at, temporary.size(), to);
    return FileSystemError(error.code(), message);
}

// Copies `from` under a hidden name beside `to` and renames it into place
// without replacing; `beforePlacing` runs once the copy is complete and on
// disk, just before that. On any failure only that hidden copy is removed.
void assembleBeside(const std::string& from, const std::string& to, std::string_view doing,
    std::vector<fileops::CopiedEntry>* copied,
    const std::function<void(const std::string& temporary)>& beforePlacing = {})
{
    const std::string temporary = fileops::temporarySibling(to);
    // Kept until the copy has its name or is gone, so that a crash in
    // between leaves a record for the next start to clear it up by.
    const TemporaryItemRecord record(temporary);
    try {
        try {
            fileops::copyTree(from, temporary, copied);
            fileops::syncFolder(paths::deletingLastComponent(temporary));
        } catch (const FileSystemError& error) {
            throw namingTarget(error, temporary, to);
        }
        if (beforePlacing)
            beforePlacing(temporary);
        if (const int error = fileops::renameNoReplace(temporary, to); error != 0)
            throw fileSystemError(error, doing, from, to);
    } catch (...) {
        if (fileops::exists(temporary)) {
            try {
                fileops::removeTree(temporary);
            } catch (const FileSystemError&) {
                // The original error is the one the user needs to see.
            }
        }
        throw;
    }
    fileops::syncFolder(paths::deletingLastComponent(to));
}

ItemFingerprint fingerprintOf(const fileops::CopiedEntry& entry)
{
    return ItemFingerprint { entry.device, entry.inode, entry.size, entry.modifiedSeconds, entry.modifiedNanoseconds,
        entry.isFolder };
}

// Ends the intent of one move however the move ends: only a killed process
// leaves it for the next start.
class IntentHold {
public:
    explicit IntentHold(MoveIntentLog* log)
        : m_log(log)
    {
    }
    ~IntentHold()
    {
        if (m_intent)
            m_log->finished(*m_intent);
    }
    IntentHold(const IntentHold&) = delete;
    IntentHold& operator=(const IntentHold&) = delete;

    void begin(const std::string& from, const std::string& to, const std::string& temporary,
        const std::vector<fileops::CopiedEntry>& copied)
    {
        if (!m_log || copied.empty())
            return;
        struct stat info { };
        if (lstat(temporary.c_str(), &info) != 0)
            throw fileSystemError(errno, "move", from, to);
        m_intent = m_log->begin(MoveIntent { from, to, fingerprintOf(copied.front()), fileops::fingerprint(info) });
    }

private:
    MoveIntentLog* m_log;
    std::optional<uint64_t> m_intent;
};

} // namespace

FileSystem::FileSystem()
    : m_mountBases(VolumePaths::mountBases())
{
}

FileSystem::FileSystem(MoveIntentLog* moveIntents)
    : FileSystem()
{
    m_moveIntents = moveIntents;
}

const FileSystem& FileSystem::standard()
{
    static const FileSystem instance;
    return instance;
}

void FileSystem::moveItem(const std::string& from, const std::string& to) const
{
    const int error = fileops::renameNoReplace(from, to);
    if (error == 0)
        return;
    if (error != EXDEV)
        throw fileSystemError(error, "move", from, to);
    // A taken name is found before the copy rather than after it.
    if (fileops::exists(to))
        throw fileSystemError(EEXIST, "move", from, to);
    std::vector<fileops::CopiedEntry> copied;
    IntentHold intent(m_moveIntents);
    assembleBeside(
        from, to, "move", &copied, [&](const std::string& temporary) { intent.begin(from, to, temporary, copied); });
    try {
        fileops::removeCopiedSource(copied);
    } catch (const FileSystemError& removal) {
        // Both places now hold the item; say so rather than lose either.
        throw FileSystemError(removal.code(),
            "\u201C" + from + "\u201D was copied to \u201C" + to
                + "\u201D, but the original couldn't be removed: " + std::system_category().message(removal.code()));
    }
}

int FileSystem::renameItem(const std::string& from, const std::string& to) const
{
    return fileops::renameNoReplace(from, to);
}

void FileSystem::copyItem(const std::string& from, const std::string& to) const
{
    struct stat info { };
    if (lstat(from.c_str(), &info) != 0)
        throw fileSystemError(errno, "copy", from, to);
    if (S_ISDIR(info.st_mode)) {
        // A folder copied into itself would keep finding its own copy and
        // recurse until the path is too long.
        const auto source = realPath(from);
        const auto targetFolder = realPath(paths::deletingLastComponent(to));
        if (source && targetFolder && isSameOrBelow(*targetFolder, *source))
            throw FileSystemError(EINVAL,
                "Couldn't copy \u201C" + from + "\u201D to \u201C" + to
                    + "\u201D: a folder can't be copied into itself");
    }
    assembleBeside(from, to, "copy", nullptr);
}

void FileSystem::removeItem(const std::string& path) const
{
    fileops::removeTree(path);
}

void FileSystem::createDirectories(const std::string& path) const
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        throw fileSystemError(error.value(), "create the folder", path);
}

std::vector<VolumePaths::Mount> FileSystem::mounts() const
{
    return VolumePaths::currentMounts();
}

std::vector<std::string> FileSystem::mountBases() const
{
    return m_mountBases;
}

std::optional<std::string> FileSystem::unmountedVolume(const std::string& path) const
{
    // Every move asks, and most destinations are nowhere near a mount base.
    const auto bases = mountBases();
    if (!VolumePaths::isBelowMountBase(path, bases))
        return std::nullopt;
    return VolumePaths::unmountedVolume(path, mounts(), bases);
}

} // namespace mirabo
