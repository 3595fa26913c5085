#include "actions/ZipExtractor.h"

#include "actions/ZipArchive.h"
#include "model/ActionError.h"
#include "model/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mirabo::zip {

namespace {

constexpr uint64_t kMegabyte = 1048576;
// Longer link targets than the system accepts cannot be created anyway.
constexpr uint64_t kLinkTargetLimit = 4096;
constexpr size_t kCopyBufferSize = 65536;
// How often a link check is asked again when renames elsewhere keep
// interrupting it.
constexpr int kResolveAttempts = 128;

ActionError failure(const std::string& reason)
{
    return ActionError(kExpandFailurePrefix + reason);
}

std::string quoted(const std::string& name)
{
    return "\u201C" + name + "\u201D";
}

bool isInvalidName(std::string_view name)
{
    if (!name.empty() && name.front() == '/')
        return true;
    if (name.find('\0') != std::string_view::npos)
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        const size_t end = slash == std::string_view::npos ? name.size() : slash;
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

struct PlannedEntry {
    ZipEntry entry;
    std::vector<std::string> pieces;
    std::string linkTarget;
};

// Where a link will finally stand: the folder whose descriptor it is
// judged against, and its pieces below that folder.
struct LinkPlace {
    bool inResult = false;
    std::vector<std::string> pieces;
};

class Layout {
public:
    Layout(ResultLayout layout, const std::vector<PlannedEntry>& entries)
        : m_needsContainer(layout == ResultLayout::container)
    {
        for (const auto& planned : entries) {
            if (!planned.pieces.empty() && planned.pieces.front() != kAppleMetadataFolder) {
                m_singleItem = planned.pieces.front();
                break;
            }
        }
    }

    const std::string& singleItem() const { return m_singleItem; }

    // Entries that never leave the work folder (the metadata folder, or
    // anything but the one item) are judged against the work folder.
    LinkPlace place(const std::vector<std::string>& pieces) const
    {
        const std::string& top = pieces.front();
        if (m_needsContainer && top != kAppleMetadataFolder)
            return { true, pieces };
        if (!m_needsContainer && top == m_singleItem)
            return { true, std::vector<std::string>(pieces.begin() + 1, pieces.end()) };
        return { false, pieces };
    }

private:
    bool m_needsContainer;
    std::string m_singleItem;
};

// Resolves `target` textually from the link's folder and tells whether it
// stays inside the root. A link that is the root itself lives in the
// folder above it, so any target leaves.
bool staysInside(const std::vector<std::string>& linkPieces, std::string_view target)
{
    if (linkPieces.empty())
        return false;
    std::vector<std::string> position(linkPieces.begin(), linkPieces.end() - 1);
    for (const auto& piece : paths::components(target)) {
        if (piece == "..") {
            if (position.empty())
                return false;
            position.pop_back();
        } else {
            position.push_back(piece);
        }
    }
    return true;
}

std::string relativePath(const std::vector<std::string>& pieces)
{
    std::string path;
    for (const auto& piece : pieces)
        path += (path.empty() ? "" : "/") + piece;
    return path;
}

// Opens (and with `create`, makes) the folder `pieces` below `root`, one
// piece at a time and never through a symbolic link.
Descriptor openFolder(int root, const std::vector<std::string>& pieces, size_t count, bool create)
{
    Descriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current.valid())
        throw failure(systemErrorText(errno));
    for (size_t i = 0; i < count; ++i) {
        if (create && ::mkdirat(current.get(), pieces[i].c_str(), 0777) != 0 && errno != EEXIST)
            throw failure(systemErrorText(errno));
        Descriptor next(::openat(current.get(), pieces[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            throw failure(systemErrorText(errno));
        current = std::move(next);
    }
    return current;
}

constexpr mode_t safePermissions(uint32_t mode)
{
    return static_cast<mode_t>(mode & 0777);
}

std::vector<PlannedEntry> planEntries(const ZipArchive& archive)
{
    std::vector<PlannedEntry> planned;
    for (auto& entry : archive.entries()) {
        if (isInvalidName(entry.name))
            throw ActionError(kInvalidEntryMessage);
        PlannedEntry item { entry, paths::components(entry.name), {} };
        if (item.pieces.empty())
            continue;
        if (entry.type == EntryType::symlink)
            item.linkTarget = archive.readEntry(entry.index, { .maxBytes = kLinkTargetLimit });
        planned.push_back(std::move(item));
    }
    return planned;
}

void checkLinks(const std::vector<PlannedEntry>& planned, const Layout& layout)
{
    for (const auto& item : planned) {
        if (item.entry.type != EntryType::symlink)
            continue;
        const std::string& target = item.linkTarget;
        const bool valid = !target.empty() && target.front() != '/' && target.find('\0') == std::string::npos;
        if (!valid || !staysInside(layout.place(item.pieces).pieces, target))
            throw failure("The symbolic link " + quoted(item.entry.name) + " points outside the expanded items.");
    }
}

void checkFreeSpace(const std::vector<PlannedEntry>& planned, const std::string& workDir)
{
    uint64_t needed = 0;
    for (const auto& item : planned) {
        // Saturating: declared sizes are attacker-chosen.
        needed = item.entry.size > UINT64_MAX - needed ? UINT64_MAX : needed + item.entry.size;
    }
    struct statvfs volume { };
    if (::statvfs(workDir.c_str(), &volume) != 0)
        throw failure(systemErrorText(errno));
    const uint64_t available = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    if (needed > available)
        throw failure("Not enough free space: the archive expands to " + std::to_string((needed - 1) / kMegabyte + 1)
            + " MB, and " + std::to_string(available / kMegabyte) + " MB are available.");
}

void writeFile(const ZipArchive& archive, const PlannedEntry& item, int workFd)
{
    const Descriptor folder = openFolder(workFd, item.pieces, item.pieces.size() - 1, true);
    // Created private; the stored permissions are applied once it is whole.
    const mode_t creationMode = item.entry.mode ? 0600 : 0666;
    Descriptor file(::openat(
        folder.get(), item.pieces.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creationMode));
    if (!file.valid())
        throw failure(systemErrorText(errno));
    try {
        const ReadLimits limits { .bufferSize = kCopyBufferSize, .maxBytes = item.entry.size, .verifyChecksum = true };
        archive.readEntry(item.entry.index, limits, [&](std::string_view piece) {
            while (!piece.empty()) {
                const ssize_t count = ::write(file.get(), piece.data(), piece.size());
                if (count < 0) {
                    if (errno == EINTR)
                        continue;
                    throw ZipError(systemErrorText(errno));
                }
                piece.remove_prefix(static_cast<size_t>(count));
            }
        });
    } catch (const ZipError& error) {
        throw failure(error.what());
    }
    if (item.entry.mode && ::fchmod(file.get(), safePermissions(*item.entry.mode)) != 0)
        throw failure(systemErrorText(errno));
}

// Follows the link as the kernel would, but refuses to leave `root`: this
// catches chains of links that each look harmless on their own.
void checkResolvesInside(int root, const std::vector<std::string>& pieces, const std::string& name)
{
    if (pieces.empty())
        return;
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string path = relativePath(pieces);
    // With RESOLVE_BENEATH the kernel gives up with EAGAIN whenever any
    // rename anywhere on the system races the lookup of "..". That says
    // nothing about the link, so ask again; a lookup that never gets through
    // fails closed below.
    long fd = -1;
    for (int attempt = 0; attempt < kResolveAttempts; ++attempt) {
        fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return;
    }
    // A dangling link, or a loop of links, leads nowhere at all.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
        return;
    if (errno == EXDEV)
        throw failure("The symbolic link " + quoted(name) + " points outside the expanded items.");
    throw failure(systemErrorText(errno));
}

} // namespace

void expandZipArchive(const std::string& archivePath, const std::string& workDir, ResultLayout resultLayout)
{
    std::optional<ZipArchive> archive;
    std::vector<PlannedEntry> planned;
    try {
        archive.emplace(ZipArchive::openForReading(archivePath));
        planned = planEntries(*archive);
        if (archive->hasOverlappingEntries())
            throw ActionError(kOverlappingEntriesMessage);
    } catch (const ZipError& error) {
        throw failure(error.what());
    }
    const Layout layout(resultLayout, planned);
    checkLinks(planned, layout);
    checkFreeSpace(planned, workDir);

    Descriptor work(::open(workDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!work.valid())
        throw failure(systemErrorText(errno));

    for (const auto& item : planned) {
        if (item.entry.type == EntryType::directory)
            openFolder(work.get(), item.pieces, item.pieces.size(), true);
        else if (item.entry.type == EntryType::file)
            writeFile(*archive, item, work.get());
        else
            openFolder(work.get(), item.pieces, item.pieces.size() - 1, true);
    }

    // Links last: while files are written no link exists that a later
    // entry could be written through.
    for (const auto& item : planned) {
        if (item.entry.type != EntryType::symlink)
            continue;
        const Descriptor folder = openFolder(work.get(), item.pieces, item.pieces.size() - 1, false);
        if (::symlinkat(item.linkTarget.c_str(), folder.get(), item.pieces.back().c_str()) != 0)
            throw failure(systemErrorText(errno));
    }
    std::optional<Descriptor> singleRoot;
    for (const auto& item : planned) {
        if (item.entry.type != EntryType::symlink)
            continue;
        const LinkPlace place = layout.place(item.pieces);
        int root = work.get();
        if (place.inResult && resultLayout == ResultLayout::singleItem) {
            if (!singleRoot)
                singleRoot = openFolder(work.get(), { layout.singleItem() }, 1, false);
            root = singleRoot->get();
        }
        checkResolvesInside(root, place.pieces, item.entry.name);
    }

    // Folder permissions come last so that a read-only folder from the
    // archive could still be filled; the owner keeps full access so that
    // the folder can be moved into place and removed.
    for (auto item = planned.rbegin(); item != planned.rend(); ++item) {
        if (item->entry.type != EntryType::directory || !item->entry.mode)
            continue;
        const Descriptor folder = openFolder(work.get(), item->pieces, item->pieces.size(), false);
        if (::fchmod(folder.get(), safePermissions(*item->entry.mode) | 0700) != 0)
            throw failure(systemErrorText(errno));
    }
}

} // namespace mirabo::zip
