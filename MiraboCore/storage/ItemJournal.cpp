#include "storage/ItemJournal.h"

#include "model/Enums.h"
#include "storage/SQLite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace mirabo {
namespace {

constexpr size_t headerSize = 8;

uint32_t checksum(std::string_view bytes)
{
    // FNV-1a: enough to tell a record cut short, or left half-written by a
    // full disk, from a whole one.
    uint32_t hash = 2166136261u;
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

class Writer {
public:
    // Numbers are little-endian, whatever the machine.
    template <typename Unsigned> void number(Unsigned value)
    {
        for (size_t byte = 0; byte < sizeof value; ++byte)
            bytes.push_back(static_cast<char>((value >> (8 * byte)) & 0xff));
    }
    void u32(uint32_t value) { number(value); }
    void i64(int64_t value) { number(static_cast<uint64_t>(value)); }
    void text(std::string_view value)
    {
        u32(static_cast<uint32_t>(value.size()));
        bytes.append(value);
    }
    void optionalText(const std::optional<std::string>& value)
    {
        bytes.push_back(value ? 1 : 0);
        if (value)
            text(*value);
    }
    void optionalInt(const std::optional<int64_t>& value)
    {
        bytes.push_back(value ? 1 : 0);
        if (value)
            i64(*value);
    }

    std::string bytes;
};

// Reading past the end, or a count larger than what is left, marks the
// record as damaged rather than reading outside it.
class Reader {
public:
    explicit Reader(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_bytes.size(); }

    template <typename Unsigned> Unsigned number()
    {
        Unsigned value = 0;
        if (!has(sizeof value))
            return 0;
        for (size_t byte = 0; byte < sizeof value; ++byte)
            value |= static_cast<Unsigned>(static_cast<unsigned char>(m_bytes[m_at++])) << (8 * byte);
        return value;
    }
    uint32_t u32() { return number<uint32_t>(); }
    int64_t i64() { return static_cast<int64_t>(number<uint64_t>()); }
    std::string text()
    {
        const auto size = u32();
        if (!has(size))
            return {};
        std::string value(m_bytes.substr(m_at, size));
        m_at += size;
        return value;
    }
    bool flag()
    {
        if (!has(1))
            return false;
        return m_bytes[m_at++] != 0;
    }
    std::optional<std::string> optionalText() { return flag() ? std::optional(text()) : std::nullopt; }
    std::optional<int64_t> optionalInt() { return flag() ? std::optional(i64()) : std::nullopt; }
    // A count of items that each take at least `least` bytes.
    uint32_t count(size_t least)
    {
        const auto value = u32();
        if (m_ok && value > (m_bytes.size() - m_at) / least)
            m_ok = false;
        return m_ok ? value : 0;
    }

private:
    bool has(size_t size)
    {
        if (m_ok && m_bytes.size() - m_at >= size)
            return true;
        m_ok = false;
        return false;
    }

    std::string_view m_bytes;
    size_t m_at = 0;
    bool m_ok = true;
};

std::optional<RecordedItem> decodePayload(std::string_view payload)
{
    Reader in(payload);
    RecordedItem item;
    const auto entryCount = in.count(headerSize);
    for (uint32_t i = 0; i < entryCount && in.ok(); ++i) {
        HistoryEntry entry;
        entry.id = in.text();
        entry.batchId = in.text();
        entry.ruleId = in.optionalText();
        entry.ruleName = in.text();
        entry.actionKind = fromDbValue<ActionKind>(in.text());
        entry.originalPath = in.text();
        entry.resultPath = in.text();
        entry.undo = JSONValue::parse(in.text());
        entry.reversible = in.flag();
        entry.status = fromDbValue<HistoryStatus>(in.text());
        entry.message = in.optionalText();
        entry.createdAt = in.text();
        entry.resultVolumeId = in.optionalInt();
        entry.resultFileId = in.optionalInt();
        item.entries.push_back(std::move(entry));
    }
    const auto stateCount = in.count(headerSize);
    for (uint32_t i = 0; i < stateCount && in.ok(); ++i) {
        WatchedPathState state;
        state.path = in.text();
        state.volumeId = in.optionalInt();
        state.fileId = in.optionalInt();
        state.fingerprint = in.optionalText();
        state.updatedAt = in.text();
        item.states.push_back(std::move(state));
    }
    if (!in.ok() || !in.atEnd())
        return std::nullopt;
    return item;
}

} // namespace

ItemJournal::ItemJournal(std::string path)
    : m_path(std::move(path))
{
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (m_fd < 0)
        fail("open");
    struct stat info { };
    if (::fstat(m_fd, &info) != 0) {
        const int error = errno;
        ::close(m_fd);
        errno = error;
        fail("open");
    }
    m_size = info.st_size;
}

ItemJournal::~ItemJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ItemJournal::fail(const char* doing) const
{
    throw SQLiteError(std::string("could not ") + doing + " " + m_path + ": " + std::strerror(errno));
}

std::string ItemJournal::encode(const RecordedItem& item)
{
    Writer out;
    out.u32(static_cast<uint32_t>(item.entries.size()));
    for (const auto& entry : item.entries) {
        out.text(entry.id);
        out.text(entry.batchId);
        out.optionalText(entry.ruleId);
        out.text(entry.ruleName);
        out.text(rawValue(entry.actionKind));
        out.text(entry.originalPath);
        out.text(entry.resultPath);
        out.text(entry.undo.jsonString());
        out.bytes.push_back(entry.reversible ? 1 : 0);
        out.text(rawValue(entry.status));
        out.optionalText(entry.message);
        out.text(entry.createdAt);
        out.optionalInt(entry.resultVolumeId);
        out.optionalInt(entry.resultFileId);
    }
    out.u32(static_cast<uint32_t>(item.states.size()));
    for (const auto& state : item.states) {
        out.text(state.path);
        out.optionalInt(state.volumeId);
        out.optionalInt(state.fileId);
        out.optionalText(state.fingerprint);
        out.text(state.updatedAt);
    }
    Writer record;
    record.u32(static_cast<uint32_t>(out.bytes.size()));
    record.u32(checksum(out.bytes));
    record.bytes += out.bytes;
    return std::move(record.bytes);
}

std::vector<RecordedItem> ItemJournal::decode(std::string_view bytes)
{
    std::vector<RecordedItem> items;
    while (bytes.size() >= headerSize) {
        Reader header(bytes.substr(0, headerSize));
        const auto length = header.u32();
        const auto sum = header.u32();
        if (bytes.size() - headerSize < length)
            break;
        const auto payload = bytes.substr(headerSize, length);
        if (checksum(payload) != sum)
            break;
        auto item = decodePayload(payload);
        if (!item)
            break;
        items.push_back(std::move(*item));
        bytes.remove_prefix(headerSize + length);
    }
    return items;
}

void ItemJournal::append(const RecordedItem& item)
{
    const auto record = encode(item);
    const auto written = ::write(m_fd, record.data(), record.size());
    if (written == static_cast<ssize_t>(record.size())) {
        m_size += static_cast<int64_t>(record.size());
        return;
    }
    const int error = written < 0 ? errno : ENOSPC;
    // A part of a record would hide every record written after it. Should
    // the file refuse to shrink too, the failure thrown below still stops
    // the run, so nothing is written after the damaged record.
    if (written > 0 && ::ftruncate(m_fd, m_size) != 0) {
    }
    errno = error;
    fail("write to");
}

std::vector<RecordedItem> ItemJournal::readAll() const
{
    std::string bytes;
    char buffer[65536];
    off_t at = 0;
    while (true) {
        const auto got = ::pread(m_fd, buffer, sizeof buffer, at);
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

void ItemJournal::clear()
{
    if (::ftruncate(m_fd, 0) != 0)
        fail("empty");
    m_size = 0;
}

} // namespace mirabo
