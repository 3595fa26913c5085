#include "storage/StartNotices.h"

#include "storage/SQLite.h"
#include "storage/SmallRecords.h"
#include "storage/StoreFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mirabo {
namespace {

// No notice comes near this; a larger length is damage.
constexpr uint32_t largestPayload = 1u << 20;

} // namespace

std::string StartNotices::header()
{
    std::string bytes(magic);
    smallrecords::put(bytes, formatVersion);
    smallrecords::put(bytes, uint32_t { 0 });
    return bytes;
}

std::string StartNotices::record(const StartNotice& notice)
{
    std::string payload;
    smallrecords::putText(payload, notice.title);
    smallrecords::putText(payload, notice.message);
    return smallrecords::framed(payload);
}

std::vector<StartNotice> StartNotices::decode(std::string_view bytes, const std::string& path, size_t* wholeUpTo)
{
    std::vector<StartNotice> notices;
    if (wholeUpTo)
        *wholeUpTo = 0;
    if (bytes.size() < headerSize || bytes.substr(0, magic.size()) != magic)
        return notices;
    smallrecords::Reader head(bytes.substr(magic.size(), 4));
    if (const auto version = head.number<uint32_t>(); version > formatVersion)
        throw SQLiteError("the notices kept for the window at " + path
            + " were written by a newer version of Mirabo (format " + std::to_string(version)
            + ", this version reads up to " + std::to_string(formatVersion) + ")");
    size_t at = headerSize;
    while (bytes.size() - at >= 8) {
        smallrecords::Reader frame(bytes.substr(at, 8));
        const auto length = frame.number<uint32_t>();
        const auto sum = frame.number<uint32_t>();
        if (length > largestPayload || bytes.size() - at - 8 < length)
            break;
        const auto payload = bytes.substr(at + 8, length);
        if (smallrecords::checksum(payload) != sum)
            break;
        smallrecords::Reader record(payload);
        StartNotice notice;
        notice.title = record.text();
        notice.message = record.text();
        if (!record.ok())
            break;
        notices.push_back(std::move(notice));
        at += 8 + length;
    }
    if (wholeUpTo)
        *wholeUpTo = at;
    return notices;
}

StartNotices::StartNotices(int folder, std::string path)
    : m_path(std::move(path))
{
    m_fd = storefiles::openOwn(folder, m_path, OwnedFolders::Keeps::data);
    if (m_fd < 0)
        fail("open");
    try {
        const auto bytes = smallrecords::readAll(m_fd);
        size_t whole = 0;
        m_pending = decode(bytes, m_path, &whole);
        // A record cut short is taken off, so that the next one does not
        // follow it. A file without a header of ours gets one with the first
        // notice kept: a start with nothing to tell writes nothing, and so
        // starts on a full disk as it did before.
        if (whole > 0 && whole < bytes.size() && ::ftruncate(m_fd, static_cast<off_t>(whole)) != 0)
            fail("write");
        m_size = static_cast<int64_t>(whole);
    } catch (...) {
        ::close(m_fd);
        throw;
    }
}

StartNotices::~StartNotices()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<StartNotice> StartNotices::pending() const
{
    std::lock_guard hold(m_mutex);
    return m_pending;
}

void StartNotices::keep(const std::vector<StartNotice>& notices)
{
    std::lock_guard hold(m_mutex);
    std::string bytes;
    std::vector<StartNotice> added;
    for (const auto& notice : notices) {
        // Told already by a start that was killed before it could empty
        // what it told of, and found again by this one.
        if (std::find(m_pending.begin(), m_pending.end(), notice) != m_pending.end()
            || std::find(added.begin(), added.end(), notice) != added.end())
            continue;
        bytes += record(notice);
        added.push_back(notice);
    }
    if (bytes.empty())
        return;
    if (m_size == 0) {
        if (::ftruncate(m_fd, 0) != 0)
            fail("write");
        bytes = header() + bytes;
    }
    const ssize_t written = ::pwrite(m_fd, bytes.data(), bytes.size(), m_size);
    if (written != static_cast<ssize_t>(bytes.size()) || ::fdatasync(m_fd) != 0) {
        const int error = written < 0 ? errno : (errno != 0 ? errno : EIO);
        // A part written is taken back: the next start must not find a
        // record of a notice this start goes on without.
        [[maybe_unused]] const int cut = ::ftruncate(m_fd, m_size);
        errno = error;
        fail("write");
    }
    m_size += written;
    m_pending.insert(m_pending.end(), added.begin(), added.end());
}

void StartNotices::shown()
{
    std::lock_guard hold(m_mutex);
    if (m_pending.empty())
        return;
    if (::ftruncate(m_fd, static_cast<off_t>(std::min<int64_t>(m_size, headerSize))) != 0 || ::fdatasync(m_fd) != 0)
        fail("write");
    m_size = std::min<int64_t>(m_size, headerSize);
    m_pending.clear();
}

void StartNotices::fail(const char* doing) const
{
    throw SQLiteError(std::string("Couldn't ") + doing + " the notices kept for the window at " + m_path + ": "
        + storefiles::reason(m_path, errno));
}

} // namespace mirabo
