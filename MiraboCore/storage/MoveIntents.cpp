#include "storage/MoveIntents.h"

#include "model/Paths.h"
#include "platform/FileOps.h"
#include "platform/UniqueFd.h"
#include "storage/SQLite.h"
#include "storage/SmallRecords.h"
#include "storage/StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <vector>

namespace mirabo {
namespace {

constexpr uint8_t begunKind = 1;
constexpr uint8_t finishedKind = 2;
// No record of ours comes near this; a larger length is damage.
constexpr uint32_t largestPayload = 1u << 20;

using smallrecords::framed;
using smallrecords::put;
using smallrecords::putText;
using smallrecords::Reader;

void putFingerprint(std::string& out, const ItemFingerprint& item)
{
    put(out, item.device);
    put(out, item.inode);
    put(out, static_cast<uint64_t>(item.size));
    put(out, static_cast<uint64_t>(item.modifiedSeconds));
    put(out, static_cast<uint64_t>(item.modifiedNanoseconds));
    out.push_back(item.isFolder ? 1 : 0);
}

ItemFingerprint readFingerprint(Reader& record)
{
    ItemFingerprint item;
    item.device = record.number<uint64_t>();
    item.inode = record.number<uint64_t>();
    item.size = static_cast<int64_t>(record.number<uint64_t>());
    item.modifiedSeconds = static_cast<int64_t>(record.number<uint64_t>());
    item.modifiedNanoseconds = static_cast<int64_t>(record.number<uint64_t>());
    item.isFolder = record.number<uint8_t>() != 0;
    return item;
}

std::optional<ItemFingerprint> look(const std::string& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return fileops::fingerprint(info);
}

// Size, modification time and kind: what a remount or a reboot keeps, where
// the device number, and on some file systems the file number, change.
bool sameContents(const ItemFingerprint& a, const ItemFingerprint& b)
{
    return a.size == b.size && a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds
        && a.isFolder == b.isFolder;
}

std::optional<std::string> linkTarget(const std::string& path)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size())
        return std::nullopt;
    target.resize(static_cast<size_t>(length));
    return target;
}

// Whether two files hold the same bytes, or two links point at the same
// place. Anything that cannot be read counts as different.
bool sameBytes(const std::string& a, const std::string& b)
{
    struct stat first { };
    struct stat second { };
    if (::lstat(a.c_str(), &first) != 0 || ::lstat(b.c_str(), &second) != 0)
        return false;
    if (S_ISLNK(first.st_mode) && S_ISLNK(second.st_mode)) {
        const auto one = linkTarget(a);
        return one && one == linkTarget(b);
    }
    if (!S_ISREG(first.st_mode) || !S_ISREG(second.st_mode) || first.st_size != second.st_size)
        return false;
    const UniqueFd one(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const UniqueFd other(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!one.valid() || !other.valid())
        return false;
    std::vector<char> left(1 << 16);
    std::vector<char> right(left.size());
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(one.get(), left.data(), left.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        // The same length from the other, which may come in more than one read.
        for (ssize_t have = 0; have < got;) {
            const ssize_t more = ::pread(other.get(), right.data() + have, static_cast<size_t>(got - have), at + have);
            if (more < 0 && errno == EINTR)
                continue;
            if (more <= 0)
                return false;
            have += more;
        }
        if (got == 0) {
            char extra = 0;
            return ::pread(other.get(), &extra, 1, at) == 0;
        }
        if (std::memcmp(left.data(), right.data(), static_cast<size_t>(got)) != 0)
            return false;
        at += got;
    }
}

std::string bothKept(const MoveIntent& intent, const std::string& why)
{
    return "Mirabo was stopped while moving \u201C" + intent.from + "\u201D to \u201C" + intent.to + "\u201D, " + why
        + ". Both are kept: check them and remove the one you don't need.";
}

} // namespace

std::string MoveIntentJournal::header()
{
    std::string bytes(magic);
    put(bytes, formatVersion);
    put(bytes, uint32_t { 0 });
    return bytes;
}

std::string MoveIntentJournal::beginRecord(uint64_t number, const MoveIntent& intent)
{
    std::string payload;
    payload.push_back(static_cast<char>(begunKind));
    put(payload, number);
    putFingerprint(payload, intent.source);
    putFingerprint(payload, intent.copy);
    putText(payload, intent.from);
    putText(payload, intent.to);
    return framed(payload);
}

std::string MoveIntentJournal::finishedRecord(uint64_t number)
{
    std::string payload;
    payload.push_back(static_cast<char>(finishedKind));
    put(payload, number);
    return framed(payload);
}

MoveIntentJournal::Contents MoveIntentJournal::decode(std::string_view bytes, const std::string& path)
{
    Contents contents;
    if (bytes.empty())
        return contents;
    if (bytes.size() < headerSize || bytes.substr(0, magic.size()) != magic) {
        contents.damaged = true;
        return contents;
    }
    Reader head(bytes.substr(magic.size(), 4));
    if (const auto version = head.number<uint32_t>(); version > formatVersion)
        throw SQLiteError("the record of moves in progress at " + path
            + " was written by a newer version of "
              "Mirabo (format "
            + std::to_string(version) + ", this version reads up to " + std::to_string(formatVersion) + ")");
    std::map<uint64_t, MoveIntent> begun;
    std::vector<uint64_t> order;
    for (size_t at = headerSize; at < bytes.size();) {
        Reader frame(bytes.substr(at, std::min<size_t>(8, bytes.size() - at)));
        const auto length = frame.number<uint32_t>();
        const auto sum = frame.number<uint32_t>();
        const bool tornAtEnd = !frame.ok() || (length <= largestPayload && at + 8 + length > bytes.size());
        if (tornAtEnd)
            break;
        const auto payload = bytes.substr(at + 8, std::min<size_t>(length, bytes.size() - at - 8));
        if (length > largestPayload || smallrecords::checksum(payload) != sum) {
            // A record that a kill cut short is the last one; this one is
            // not, so something else damaged the file.
            contents.damaged = true;
            break;
        }
        at += 8 + length;
        Reader record(payload);
        const auto kind = record.number<uint8_t>();
        const auto number = record.number<uint64_t>();
        if (kind == begunKind) {
            MoveIntent intent;
            intent.source = readFingerprint(record);
            intent.copy = readFingerprint(record);
            intent.from = record.text();
            intent.to = record.text();
            if (record.ok()) {
                begun[number] = std::move(intent);
                order.push_back(number);
                continue;
            }
        } else if (kind == finishedKind && record.ok()) {
            begun.erase(number);
            continue;
        }
        contents.damaged = true;
        break;
    }
    for (const auto number : order) {
        if (const auto found = begun.find(number); found != begun.end())
            contents.unfinished.push_back(found->second);
    }
    return contents;
}

std::optional<std::string> MoveIntentJournal::settle(const MoveIntent& intent)
{
    // Device and file numbers on record are never relied on: a reboot or a
    // disk plugged in again gives other ones, and the synced record is there
    // for exactly that case. Only an item that is not there at all settles
    // a move silently; anything else is judged by what a remount keeps.
    const auto source = look(intent.from);
    const auto target = look(intent.to);
    // The copy never took the target's name: the source was never touched,
    // and the hidden copy goes with the other leftovers.
    if (!target)
        return std::nullopt;
    // Done, all but the record.
    if (!source)
        return std::nullopt;
    if (intent.source.isFolder || source->isFolder)
        return bothKept(intent, "and a folder copied in part can't be told from a whole one");
    if (!sameContents(*source, intent.source))
        return bothKept(intent, "and the original has changed since");
    if (!sameContents(*target, intent.copy))
        return bothKept(intent, "and what is there now is not the copy as it was made");
    // The copy took its size and time from the source; its bytes tell it
    // from another item that happens to share them.
    if (target->size != intent.source.size || !sameBytes(intent.from, intent.to))
        return bothKept(intent, "and the copy is not whole");
    if (::unlink(intent.from.c_str()) != 0 && errno != ENOENT)
        return bothKept(intent, std::string("and the original couldn't be removed: ") + std::strerror(errno));
    fileops::syncFolder(paths::deletingLastComponent(intent.from));
    return std::nullopt;
}

MoveIntentJournal::MoveIntentJournal(int folder, std::string path, StartNotices* notices)
    : m_path(std::move(path))
    , m_folder(folder)
    , m_keptNotices(notices)
{
    m_fd = storefiles::openOwn(m_folder, m_path, OwnedFolders::Keeps::data);
    if (m_fd < 0)
        fail("open");
    try {
        recover();
    } catch (...) {
        ::close(m_fd);
        throw;
    }
}

MoveIntentJournal::~MoveIntentJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void MoveIntentJournal::recover()
{
    const std::string bytes = smallrecords::readAll(m_fd);
    const auto contents = decode(bytes, m_path);
    if (contents.damaged) {
        // Never emptied unread: the bytes are kept for whoever looks into it.
        const auto stamp
            = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
        // A start within the same second may have kept one already.
        std::string kept = m_path + ".damaged-" + std::to_string(stamp);
        const auto make = [&] {
            return ::openat(m_folder, paths::lastComponent(kept).c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        };
        int copy = make();
        for (int n = 2; copy < 0 && errno == EEXIST; ++n) {
            kept = m_path + ".damaged-" + std::to_string(stamp) + "-" + std::to_string(n);
            copy = make();
        }
        const bool saved = copy >= 0 && ::write(copy, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
            && ::fsync(copy) == 0;
        const int reason = errno;
        if (copy >= 0)
            ::close(copy);
        if (!saved) {
            errno = reason;
            fail("keep a copy of");
        }
        m_notices.push_back("Part of the record of moves in progress (" + m_path
            + ") could not be read; it was kept as " + kept
            + ". Files that Mirabo was moving when it stopped may be in both places.");
    }
    for (const auto& intent : contents.unfinished) {
        if (auto notice = settle(intent)) {
            m_notices.push_back(std::move(*notice));
            continue;
        }
        // Finished now or before the stop: the item at the target is the copy
        // as it was made. Its numbers are read afresh, since a remount may
        // have changed the ones on record.
        const auto target = look(intent.to);
        if (target && !look(intent.from) && sameContents(*target, intent.copy)) {
            MoveIntent finished = intent;
            finished.copy = *target;
            m_completed.push_back(std::move(finished));
        }
    }
    if (m_keptNotices) {
        std::vector<StartNotice> kept;
        for (const auto& notice : m_notices)
            kept.push_back({ std::string(noticeTitle), notice });
        m_keptNotices->keep(kept);
    }
    const std::string fresh = header();
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, fresh.data(), fresh.size(), 0) != static_cast<ssize_t>(fresh.size())
        || ::fdatasync(m_fd) != 0)
        fail("write");
    m_size = static_cast<int64_t>(fresh.size());
}

void MoveIntentJournal::append(const std::string& record, bool sync)
{
    const ssize_t written = ::pwrite(m_fd, record.data(), record.size(), m_size);
    if (written != static_cast<ssize_t>(record.size()) || (sync && ::fdatasync(m_fd) != 0)) {
        const int error = written < 0 ? errno : (errno != 0 ? errno : EIO);
        // What was written in part is taken back, so that the next record
        // does not follow a torn one.
        [[maybe_unused]] const int cut = ::ftruncate(m_fd, m_size);
        errno = error;
        fail("write");
    }
    m_size += written;
}

uint64_t MoveIntentJournal::begin(const MoveIntent& intent)
{
    std::lock_guard hold(m_mutex);
    const uint64_t number = m_next++;
    append(beginRecord(number, intent), true);
    m_open.insert(number);
    return number;
}

void MoveIntentJournal::finished(uint64_t intent) noexcept
{
    std::lock_guard hold(m_mutex);
    m_open.erase(intent);
    try {
        if (m_open.empty()) {
            // Nothing in progress: the file goes back to its header. Not
            // synced; should the cut be lost, the next start finds every
            // source gone and has nothing to do.
            if (::ftruncate(m_fd, headerSize) == 0)
                m_size = headerSize;
        } else {
            append(finishedRecord(intent), false);
        }
    } catch (const SQLiteError&) {
        // Not on disk, the next start settles this move again: it finds the
        // source gone, or the copy never in place, and leaves both alone.
    }
}

void MoveIntentJournal::fail(const char* doing) const
{
    throw SQLiteError(std::string("Couldn't ") + doing + " the record of moves in progress at " + m_path + ": "
        + storefiles::reason(m_path, errno));
}

} // namespace mirabo
