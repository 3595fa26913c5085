// The journal's file: its header and the scan that reads it back, counting
// what damage cost, and appending, shrinking back after a failed write,
// syncing, emptying and setting a damaged copy aside, all through
// JournalFileLayer. The records inside are JournalRecords.h's.

#include "storage/ItemJournal.h"

#include "storage/JournalPayload.h"
#include "storage/JournalRecords.h"
#include "storage/SQLite.h"
#include "storage/StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

namespace mirabo {
namespace {

using journalpayload::getU32;
using journalpayload::putU32;
using journalrecord::checksum;
using journalrecord::marker;

constexpr std::string_view magic = "MIRABOIJ";
constexpr size_t headerSize = 16;

size_t count(std::string_view bytes, std::string_view what)
{
    size_t found = 0;
    for (auto at = bytes.find(what); at != std::string_view::npos; at = bytes.find(what, at + what.size()))
        ++found;
    return found;
}

class SystemFiles final : public JournalFileLayer {
public:
    int open(int folder, const std::string& path) override
    {
        return folder >= 0 ? storefiles::openOwn(folder, path, OwnedFolders::Keeps::data, O_APPEND)
                           : storefiles::openOwn(path, OwnedFolders::Keeps::data, O_APPEND);
    }
    void close(int fd) override { ::close(fd); }
    ssize_t append(int fd, const char* bytes, size_t size) override { return ::write(fd, bytes, size); }
    ssize_t read(int fd, char* buffer, size_t size, off_t at) override { return ::pread(fd, buffer, size, at); }
    int truncate(int fd, off_t size) override { return ::ftruncate(fd, size); }
    int datasync(int fd) override { return ::fdatasync(fd); }
    off_t size(int fd) override
    {
        struct stat info { };
        return ::fstat(fd, &info) == 0 ? info.st_size : -1;
    }
    int rename(const std::string& from, const std::string& to) override { return ::rename(from.c_str(), to.c_str()); }
};

} // namespace

JournalFileLayer& JournalFileLayer::system()
{
    static SystemFiles files;
    return files;
}

ItemJournal::ItemJournal(std::string path, JournalFileLayer& files, int folder)
    : m_path(std::move(path))
    , m_files(files)
    , m_folder(folder)
{
    openFile();
}

void ItemJournal::openFile()
{
    m_fd = m_files.open(m_folder, m_path);
    if (m_fd < 0)
        fail("open");
    m_size = m_files.size(m_fd);
    if (m_size < 0) {
        const int error = errno;
        m_files.close(m_fd);
        m_fd = -1;
        errno = error;
        fail("open");
    }
}

ItemJournal::~ItemJournal()
{
    if (m_fd >= 0)
        m_files.close(m_fd);
}

void ItemJournal::fail(const char* doing) const
{
    throw SQLiteError(std::string("could not ") + doing + " " + m_path + ": " + storefiles::reason(m_path, errno));
}

std::string ItemJournal::header()
{
    std::string bytes(magic);
    bytes.resize(headerSize);
    putU32(bytes.data() + 8, formatVersion);
    putU32(bytes.data() + 12, checksum(std::string_view(bytes).substr(0, 12)));
    return bytes;
}

std::string ItemJournal::encode(const RecordedItem& item)
{
    return journalrecord::encode(item);
}

std::string ItemJournal::encodeFirst(const RecordedItem& item)
{
    return header() + encode(item);
}

JournalContents ItemJournal::decode(std::string_view bytes)
{
    static const auto wholeHeader = header();
    JournalContents contents;
    size_t at = 0;
    // Where the file's header should have been, when it is not there: those
    // bytes held no item.
    size_t lostHeader = 0;
    bool firstFormat = false;
    if (bytes.size() < headerSize && magic.substr(0, std::min(bytes.size(), magic.size())) == bytes.substr(0, 8)) {
        // The first write of the file, cut short: no item was in it yet
        // but the one being written.
        return contents;
    }
    if (bytes.starts_with(magic) && checksum(bytes.substr(0, 12)) == getU32(bytes, 12)) {
        const auto version = getU32(bytes, 8);
        if (version > formatVersion)
            throw SQLiteError("item journal format version " + std::to_string(version) + " is newer than supported "
                + std::to_string(formatVersion));
        at = headerSize;
    } else if (!bytes.starts_with(magic)) {
        // Written by the first version, or a file whose start was damaged.
        at = journalrecord::first::decodePrefix(bytes, contents.items);
        firstFormat = at > 0;
        lostHeader = at == 0 ? headerSize : 0;
    } else {
        lostHeader = headerSize;
    }

    const auto damagedStretch = [&](size_t from, size_t to) {
        auto stretch = bytes.substr(from, to - from);
        const bool atEnd = to == bytes.size();
        if (atEnd && (firstFormat ? journalrecord::first::isTornRecord(stretch) : journalrecord::isTornRecord(stretch)))
            return;
        contents.damaged = true;
        size_t least = 1;
        if (stretch.ends_with(wholeHeader)) {
            // Bytes put before a whole file: they held no item of it. At the
            // file's start no item of this one came before them either; after
            // one, they may be the next.
            stretch.remove_suffix(headerSize);
            least = 0;
            contents.uncounted = contents.uncounted || (from > 0 && !stretch.empty() && count(stretch, marker) == 0);
        } else if (from == 0) {
            stretch.remove_prefix(std::min(stretch.size(), lostHeader));
        }
        if (!stretch.empty())
            contents.unreadable += std::max(least, count(stretch, marker));
    };
    std::optional<size_t> damagedFrom;
    while (at < bytes.size()) {
        if (auto record = journalrecord::recordAt(bytes, at)) {
            if (damagedFrom)
                damagedStretch(*std::exchange(damagedFrom, std::nullopt), at);
            contents.items.push_back(std::move(record->first));
            at += record->second;
            continue;
        }
        if (!damagedFrom)
            damagedFrom = at;
        at = std::min(bytes.find(marker, at + 1), bytes.size());
    }
    if (damagedFrom)
        damagedStretch(*damagedFrom, bytes.size());
    return contents;
}

void ItemJournal::append(const RecordedItem& item)
{
    if (m_tornTail) {
        // The bytes of a failed write must go before anything follows them.
        if (m_files.truncate(m_fd, m_size) != 0)
            fail("repair");
        m_tornTail = false;
    }
    const auto record = m_size == 0 ? encodeFirst(item) : encode(item);
    const auto written = m_files.append(m_fd, record.data(), record.size());
    if (written == static_cast<ssize_t>(record.size())) {
        m_size += static_cast<int64_t>(record.size());
        return;
    }
    const int error = written < 0 ? errno : ENOSPC;
    // A part of a record is taken back at once; should the file refuse to
    // shrink, the next append tries again before it writes.
    if (m_files.truncate(m_fd, m_size) != 0)
        m_tornTail = true;
    errno = error;
    fail("write to");
}

JournalContents ItemJournal::read() const
{
    std::string bytes;
    char buffer[65536];
    off_t at = 0;
    while (true) {
        const auto got = m_files.read(m_fd, buffer, sizeof buffer, at);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail("read");
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
        at += got;
    }
    return decode(bytes);
}

void ItemJournal::sync()
{
    if (m_files.datasync(m_fd) != 0)
        fail("sync");
}

void ItemJournal::clear()
{
    if (m_files.truncate(m_fd, 0) != 0)
        fail("empty");
    m_size = 0;
    m_tornTail = false;
    sync();
}

std::string ItemJournal::asideName(std::string_view why) const
{
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc {};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    auto aside = m_path + "." + std::string(why) + "-" + stamp;
    for (int n = 2; std::filesystem::exists(aside); ++n)
        aside = m_path + "." + std::string(why) + "-" + stamp + "-" + std::to_string(n);
    return aside;
}

void ItemJournal::keepAside(const std::string& aside)
{
    if (m_files.rename(m_path, aside) != 0)
        fail("set aside");
    m_files.close(m_fd);
    m_fd = -1;
    m_tornTail = false;
    openFile();
}

} // namespace mirabo
