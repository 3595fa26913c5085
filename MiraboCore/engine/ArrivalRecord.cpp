#include "engine/ArrivalRecord.h"

#include "model/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace mirabo {
namespace {

// Pruning looks at every row, so it waits until about as many rows have been
// written since the last one as there were then: each write pays for at most
// one look, however large the record grows.
constexpr std::size_t minimumPruneInterval = 1000;

int64_t nanoseconds(SystemTime time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Where a chain of symbolic links ends, with the folders on the way kept as
// written (the watched folders are recorded that way too); none for a loop
// or a link that cannot be read.
std::optional<std::string> linkTarget(const std::string& path)
{
    constexpr int maximumLinks = 40;
    std::string current = path;
    for (int hop = 0; hop < maximumLinks; ++hop) {
        struct stat info { };
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        const auto length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        const std::filesystem::path next(target);
        current = (next.is_absolute() ? next : std::filesystem::path(paths::deletingLastComponent(current)) / next)
                      .lexically_normal()
                      .native();
    }
    return std::nullopt;
}

bool isInWatchedFolder(const std::string& path, const std::vector<WatchedFolder>& folders)
{
    return std::any_of(folders.begin(), folders.end(), [&](const WatchedFolder& folder) {
        const auto& root = folder.path;
        if (!path.starts_with(root))
            return false;
        return path.size() > root.size() && (root.ends_with('/') || path[root.size()] == '/');
    });
}

} // namespace

ArrivalRecord::ArrivalRecord(Database& db)
    : m_db(db)
{
}

ArrivalRecord::~ArrivalRecord()
{
    flush();
}

std::optional<ArrivalRecord::Identity> ArrivalRecord::identityOf(const std::string& path)
{
    struct statx info { };
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0)
        return std::nullopt;
    return identityFrom(info);
}

ArrivalRecord::Identity ArrivalRecord::identityFrom(const struct statx& info)
{
    Identity identity;
    identity.volumeId = static_cast<int64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
    identity.fileId = static_cast<int64_t>(info.stx_ino);
    // File numbers are handed straight to new items; where the file system
    // keeps a birth time it tells them apart.
    if (info.stx_mask & STATX_BTIME)
        identity.bornAt = static_cast<int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
    identity.isDirectory = S_ISDIR(info.stx_mode);
    identity.isLink = S_ISLNK(info.stx_mode);
    return identity;
}

bool ArrivalRecord::describes(const ItemArrival& row, const Identity& identity)
{
    return row.volumeId == identity.volumeId && row.fileId == identity.fileId && row.bornAt == identity.bornAt;
}

std::optional<ItemArrival> ArrivalRecord::lookup(const std::string& path) const
{
    if (const auto pending = m_pending.find(path); pending != m_pending.end())
        return pending->second;
    return m_db.withLock([&](Database& db) { return db.arrivals().get(path); });
}

std::optional<SystemTime> ArrivalRecord::dateAdded(const std::string& path) const
{
    // A symbolic link's date added is its target's: when that arrived in
    // its own folder.
    const auto item = linkTarget(path);
    if (!item)
        return std::nullopt;
    const auto identity = identityOf(*item);
    if (!identity)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    try {
        const auto row = lookup(*item);
        if (!row || !describes(*row, *identity))
            return std::nullopt;
        return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(row->arrivedAt)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ArrivalRecord::noteArrival(const std::string& path, const std::optional<std::string>& movedFrom, SystemTime time)
{
    note(path, movedFrom, time, identityOf(path));
}

void ArrivalRecord::noteArrival(
    const std::string& path, const std::optional<std::string>& movedFrom, SystemTime time, const struct statx& look)
{
    note(path, movedFrom, time, identityFrom(look));
}

void ArrivalRecord::note(const std::string& path, const std::optional<std::string>& movedFrom, SystemTime time,
    const std::optional<Identity>& identity)
{
    std::lock_guard lock(m_mutex);
    try {
        noteLocked(path, movedFrom, time, identity);
    } catch (const std::exception&) {
        // The store failed: the item reads as its birth time.
    }
}

void ArrivalRecord::noteLocked(const std::string& path, const std::optional<std::string>& movedFrom, SystemTime time,
    const std::optional<Identity>& identity)
{
    // A link's date added is read from its target, so its own arrival is of
    // no use.
    if (!identity || identity->isLink || (movedFrom && *movedFrom == path))
        return;
    const bool renamedInPlace
        = movedFrom && paths::deletingLastComponent(*movedFrom) == paths::deletingLastComponent(path);
    if (renamedInPlace) {
        // Mirabo's own rename is reported again by the watcher.
        if (const auto here = lookup(path); here && describes(*here, *identity))
            return;
        const auto before = lookup(*movedFrom);
        if (before && describes(*before, *identity)) {
            auto row = *before;
            row.path = path;
            m_pending[*movedFrom] = std::nullopt;
            m_pending[path] = std::move(row);
        } else {
            // Nothing was recorded for it, so its birth time stays its date,
            // as it was before the rename. A row left by an item that had
            // this name before must not answer for it.
            m_pending[path] = std::nullopt;
        }
    } else {
        m_pending[path] = ItemArrival { path, identity->volumeId, identity->fileId, identity->bornAt, nanoseconds(time) };
        if (movedFrom)
            m_pending[*movedFrom] = std::nullopt;
    }
    if (movedFrom && identity->isDirectory)
        moveRowsBelow(*movedFrom, path);
    else if (m_pending.size() >= batchSize)
        flushLocked();
}

void ArrivalRecord::moveRowsBelow(const std::string& from, const std::string& to)
{
    flushLocked();
    m_db.withLock([&](Database& db) {
        const auto rows = db.arrivals().below(from);
        if (rows.empty())
            return;
        const auto folders = db.folders().list();
        std::vector<std::string> erased;
        std::vector<ItemArrival> stored;
        for (const auto& row : rows) {
            erased.push_back(row.path);
            auto moved = row;
            moved.path = to + row.path.substr(from.size());
            if (isInWatchedFolder(moved.path, folders))
                stored.push_back(std::move(moved));
        }
        db.arrivals().store(erased, stored);
    });
}

void ArrivalRecord::flush()
{
    std::lock_guard lock(m_mutex);
    try {
        flushLocked();
    } catch (const std::exception&) {
        // The notes are gone; those items read as their birth time.
    }
}

void ArrivalRecord::flushLocked()
{
    if (m_pending.empty())
        return;
    // Taken now, so that a store that keeps failing cannot make the notes
    // pile up in memory.
    const auto pending = std::move(m_pending);
    m_pending.clear();
    const auto stored = m_db.withLock([&](Database& db) {
        const auto folders = db.folders().list();
        std::vector<std::string> erased;
        std::vector<ItemArrival> rows;
        for (const auto& [path, row] : pending) {
            // An item that went outside the watched folders (to the Trash,
            // say) is of no rule's concern any more.
            if (row && isInWatchedFolder(path, folders))
                rows.push_back(*row);
            else
                erased.push_back(path);
        }
        db.arrivals().store(erased, rows);
        return rows.size();
    });
    pruneIfDue(stored);
}

void ArrivalRecord::pruneIfDue(std::size_t stored)
{
    m_storedSincePrune += stored;
    // The first write of a process prunes what earlier ones left behind.
    if (m_rowsAfterPrune && m_storedSincePrune < std::max(minimumPruneInterval, *m_rowsAfterPrune))
        return;
    auto [rows, folders]
        = m_db.withLock([](Database& db) { return std::pair(db.arrivals().list(), db.folders().list()); });
    // Looked at without the store's lock; no note can change the rows
    // meanwhile, as this record holds its own.
    std::vector<std::string> gone;
    for (const auto& row : rows) {
        const auto identity = identityOf(row.path);
        if (!identity || !describes(row, *identity) || !isInWatchedFolder(row.path, folders))
            gone.push_back(row.path);
    }
    m_db.withLock([&](Database& db) { db.arrivals().store(gone, {}); });
    m_rowsAfterPrune = rows.size() - gone.size();
    m_storedSincePrune = 0;
}

} // namespace mirabo
