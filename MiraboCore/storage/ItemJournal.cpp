#include "storage/ItemJournal.h"

#include "model/Enums.h"
#include "model/ModelFields.h"
#include "storage/SQLite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

namespace mirabo {
namespace {

constexpr std::string_view magic = "MIRABOIJ";
constexpr size_t headerSize = 16;
// Not valid UTF-8 anywhere (0xF7), so texts that are seldom hold it.
constexpr std::string_view marker = "\xF7J\x1D\xA9";
constexpr size_t frameSize = 12;
// Nesting deeper than any undo record that is written.
constexpr int maxJSONDepth = 64;

// FNV-1a: any single changed byte changes it, and a record that is cut
// short or overwritten by other bytes matches it by chance once in 2^32.
class Checksum {
public:
    void add(std::string_view bytes)
    {
        for (const unsigned char byte : bytes) {
            m_hash ^= byte;
            m_hash *= 16777619u;
        }
    }
    uint32_t value() const { return m_hash; }

private:
    uint32_t m_hash = 2166136261u;
};

uint32_t checksum(std::string_view bytes)
{
    Checksum sum;
    sum.add(bytes);
    return sum.value();
}

// Numbers are little-endian, whatever the machine.
void putU32(char* at, uint32_t value)
{
    for (size_t byte = 0; byte < 4; ++byte)
        at[byte] = static_cast<char>((value >> (8 * byte)) & 0xff);
}

uint32_t getU32(std::string_view bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t byte = 0; byte < 4; ++byte)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + byte])) << (8 * byte);
    return value;
}

// Writes the fields of the model's field list in its order: texts and counts
// as their length in seven-bit groups, integers zigzagged the same way,
// enumerations as their stored raw value, optionals as a flag and the value.
class FieldWriter {
public:
    explicit FieldWriter(std::string& out)
        : m_out(out)
    {
    }

    void count(uint64_t value)
    {
        while (value >= 0x80) {
            m_out.push_back(static_cast<char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        m_out.push_back(static_cast<char>(value));
    }
    void text(std::string_view value)
    {
        count(value.size());
        m_out.append(value);
    }

    void operator()(std::string_view, const std::string& value) { text(value); }
    void operator()(std::string_view, bool value) { m_out.push_back(value ? 1 : 0); }
    void operator()(std::string_view, int64_t value)
    {
        count((static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
    }
    template <typename E> void operator()(std::string_view, E value) requires std::is_enum_v<E>
    {
        text(rawValue(value));
    }
    void operator()(std::string_view, const JSONValue& value) { json(value); }
    template <typename T> void operator()(std::string_view key, const std::optional<T>& value)
    {
        m_out.push_back(value ? 1 : 0);
        if (value)
            (*this)(key, *value);
    }

private:
    void json(const JSONValue& value)
    {
        m_out.push_back(static_cast<char>(value.type()));
        switch (value.type()) {
        case JSONValue::Type::boolean:
            m_out.push_back(*value.boolValue() ? 1 : 0);
            break;
        case JSONValue::Type::number: {
            // The store keeps the value as JSON text, which has no such
            // number: the item is refused here, before it is in the journal,
            // rather than stop every later group from being stored.
            if (!std::isfinite(*value.numberPayload()))
                throw JSONEncodingError("A number that is not finite cannot be written as JSON");
            char bytes[8];
            const auto bits = std::bit_cast<uint64_t>(*value.numberPayload());
            putU32(bytes, static_cast<uint32_t>(bits));
            putU32(bytes + 4, static_cast<uint32_t>(bits >> 32));
            m_out.append(bytes, sizeof bytes);
            break;
        }
        case JSONValue::Type::string:
            text(*value.stringPayload());
            break;
        case JSONValue::Type::array:
            count(value.arrayValue()->size());
            for (const auto& element : *value.arrayValue())
                json(element);
            break;
        case JSONValue::Type::object:
            count(value.objectPayload()->size());
            for (const auto& [key, member] : *value.objectPayload()) {
                text(key);
                json(member);
            }
            break;
        case JSONValue::Type::null:
            break;
        }
    }

    std::string& m_out;
};

// Reading through a record's bytes: reading past the end marks the record
// as damaged rather than reading outside it.
class Cursor {
public:
    explicit Cursor(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_bytes.size(); }

protected:
    bool has(size_t size)
    {
        if (m_ok && m_bytes.size() - m_at >= size)
            return true;
        m_ok = false;
        return false;
    }
    std::string text(size_t size)
    {
        if (!has(size))
            return {};
        std::string value(m_bytes.substr(m_at, size));
        m_at += size;
        return value;
    }

    std::string_view m_bytes;
    size_t m_at = 0;
    bool m_ok = true;
};

// The reverse of FieldWriter. A count larger than what is left or a flag
// that is neither 0 nor 1 marks the record as damaged too.
class FieldReader : public Cursor {
public:
    using Cursor::Cursor;

    uint64_t count()
    {
        uint64_t value = 0;
        for (int shift = 0; shift < 64 && has(1); shift += 7) {
            const auto byte = static_cast<unsigned char>(m_bytes[m_at++]);
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        m_ok = false;
        return 0;
    }
    // A count of things that take at least a byte each.
    uint64_t boundedCount()
    {
        const auto value = count();
        if (value > m_bytes.size() - m_at)
            m_ok = false;
        return m_ok ? value : 0;
    }
    std::string text() { return Cursor::text(count()); }

    void operator()(std::string_view, std::string& value) { value = text(); }
    void operator()(std::string_view, bool& value) { value = flag(); }
    void operator()(std::string_view, int64_t& value)
    {
        const auto zigzag = count();
        value = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
    }
    template <typename E> void operator()(std::string_view, E& value) requires std::is_enum_v<E>
    {
        const auto stored = text();
        const auto known = fromRawValue<E>(stored);
        // A text this version does not know is no record it wrote.
        if (!known)
            m_ok = false;
        value = known.value_or(E {});
    }
    void operator()(std::string_view, JSONValue& value) { value = json(0); }
    template <typename T> void operator()(std::string_view key, std::optional<T>& value)
    {
        if (!flag()) {
            value.reset();
            return;
        }
        T present {};
        (*this)(key, present);
        value = std::move(present);
    }

private:
    bool flag()
    {
        if (!has(1))
            return false;
        const auto byte = m_bytes[m_at++];
        if (byte != 0 && byte != 1)
            m_ok = false;
        return byte == 1;
    }
    JSONValue json(int depth)
    {
        if (!has(1) || depth > maxJSONDepth) {
            m_ok = false;
            return {};
        }
        const auto type = static_cast<JSONValue::Type>(m_bytes[m_at++]);
        switch (type) {
        case JSONValue::Type::boolean:
            return JSONValue(flag());
        case JSONValue::Type::number: {
            if (!has(8))
                return {};
            const auto low = getU32(m_bytes, m_at);
            const auto high = getU32(m_bytes, m_at + 4);
            m_at += 8;
            return JSONValue(std::bit_cast<double>(static_cast<uint64_t>(high) << 32 | low));
        }
        case JSONValue::Type::string:
            return JSONValue(text());
        case JSONValue::Type::array: {
            JSONValue::Array elements(boundedCount());
            for (auto& element : elements)
                element = json(depth + 1);
            return JSONValue(std::move(elements));
        }
        case JSONValue::Type::object: {
            JSONValue::Object members;
            const auto size = boundedCount();
            for (uint64_t i = 0; i < size && m_ok; ++i) {
                auto key = text();
                members.insert_or_assign(std::move(key), json(depth + 1));
            }
            return JSONValue(std::move(members));
        }
        case JSONValue::Type::null:
            return {};
        }
        m_ok = false;
        return {};
    }
};

std::optional<RecordedItem> decodePayload(std::string_view payload)
{
    FieldReader in(payload);
    RecordedItem item;
    item.entries.resize(in.boundedCount());
    for (auto& entry : item.entries)
        modelfields::fields(in, entry);
    item.states.resize(in.boundedCount());
    for (auto& state : item.states)
        modelfields::fields(in, state);
    if (!in.ok() || !in.atEnd())
        return std::nullopt;
    return item;
}

// The record at `at`, and its length with the frame, when one checks out.
std::optional<std::pair<RecordedItem, size_t>> recordAt(std::string_view bytes, size_t at)
{
    if (bytes.size() - at < frameSize || bytes.substr(at, marker.size()) != marker)
        return std::nullopt;
    const auto length = getU32(bytes, at + 4);
    if (bytes.size() - at - frameSize < length)
        return std::nullopt;
    Checksum sum;
    sum.add(bytes.substr(at + 4, 4));
    sum.add(bytes.substr(at + frameSize, length));
    if (sum.value() != getU32(bytes, at + 8))
        return std::nullopt;
    auto item = decodePayload(bytes.substr(at + frameSize, length));
    if (!item)
        return std::nullopt;
    return std::pair { std::move(*item), frameSize + size_t { length } };
}

// What a crash while appending leaves: the start of one record (at least a
// part of its frame, a length that runs past the end), or a stretch of zeros
// where the file grew but its data never reached the disk.
bool isTornRecord(std::string_view tail)
{
    if (tail.find_first_not_of('\0') == std::string_view::npos)
        return true;
    if (!marker.starts_with(tail.substr(0, std::min(tail.size(), marker.size()))))
        return false;
    return tail.size() < frameSize || getU32(tail, 4) > tail.size() - frameSize;
}

// The first format: each record its payload's length and checksum, then
// the payload, with no header and no marker.
namespace first {

class Reader : public Cursor {
public:
    using Cursor::Cursor;

    uint32_t u32()
    {
        if (!has(4))
            return 0;
        const auto value = getU32(m_bytes, m_at);
        m_at += 4;
        return value;
    }
    int64_t i64()
    {
        const uint64_t low = u32();
        const uint64_t high = u32();
        return static_cast<int64_t>(high << 32 | low);
    }
    std::string text() { return Cursor::text(u32()); }
    bool flag()
    {
        if (!has(1))
            return false;
        return m_bytes[m_at++] != 0;
    }
    std::optional<std::string> optionalText() { return flag() ? std::optional(text()) : std::nullopt; }
    std::optional<int64_t> optionalInt() { return flag() ? std::optional(i64()) : std::nullopt; }
    uint32_t count()
    {
        const auto value = u32();
        if (m_ok && value > (m_bytes.size() - m_at) / 8)
            m_ok = false;
        return m_ok ? value : 0;
    }
};

std::optional<RecordedItem> decodePayload(std::string_view payload)
{
    Reader in(payload);
    RecordedItem item;
    const auto entryCount = in.count();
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
    const auto stateCount = in.count();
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

// The records from the start up to the first that does not check out;
// returns where that one begins.
size_t decodePrefix(std::string_view bytes, std::vector<RecordedItem>& items)
{
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        const auto length = getU32(bytes, at);
        if (bytes.size() - at - 8 < length || checksum(bytes.substr(at + 8, length)) != getU32(bytes, at + 4))
            break;
        auto item = decodePayload(bytes.substr(at + 8, length));
        if (!item)
            break;
        items.push_back(std::move(*item));
        at += 8 + length;
    }
    return at;
}

bool isTornRecord(std::string_view tail)
{
    return tail.size() < 8 || getU32(tail, 0) > tail.size() - 8;
}

} // namespace first

size_t count(std::string_view bytes, std::string_view what)
{
    size_t found = 0;
    for (auto at = bytes.find(what); at != std::string_view::npos; at = bytes.find(what, at + what.size()))
        ++found;
    return found;
}

class SystemFiles final : public JournalFileLayer {
public:
    int open(const std::string& path) override
    {
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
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

ItemJournal::ItemJournal(std::string path, JournalFileLayer& files)
    : m_path(std::move(path))
    , m_files(files)
{
    openFile();
}

void ItemJournal::openFile()
{
    m_fd = m_files.open(m_path);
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
    throw SQLiteError(std::string("could not ") + doing + " " + m_path + ": " + std::strerror(errno));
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
    std::string record(frameSize, '\0');
    FieldWriter out(record);
    out.count(item.entries.size());
    for (const auto& entry : item.entries)
        modelfields::fields(out, entry);
    out.count(item.states.size());
    for (const auto& state : item.states)
        modelfields::fields(out, state);
    std::memcpy(record.data(), marker.data(), marker.size());
    putU32(record.data() + 4, static_cast<uint32_t>(record.size() - frameSize));
    Checksum sum;
    sum.add(std::string_view(record).substr(4, 4));
    sum.add(std::string_view(record).substr(frameSize));
    putU32(record.data() + 8, sum.value());
    return record;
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
        at = first::decodePrefix(bytes, contents.items);
        firstFormat = at > 0;
        lostHeader = at == 0 ? headerSize : 0;
    } else {
        lostHeader = headerSize;
    }

    const auto damagedStretch = [&](size_t from, size_t to) {
        auto stretch = bytes.substr(from, to - from);
        const bool atEnd = to == bytes.size();
        if (atEnd && (firstFormat ? first::isTornRecord(stretch) : isTornRecord(stretch)))
            return;
        contents.damaged = true;
        size_t least = 1;
        if (stretch.ends_with(wholeHeader)) {
            // Bytes put before a whole file: they held no item of it.
            stretch.remove_suffix(headerSize);
            least = 0;
        } else if (from == 0) {
            stretch.remove_prefix(std::min(stretch.size(), lostHeader));
        }
        if (!stretch.empty())
            contents.unreadable += std::max(least, count(stretch, marker));
    };
    std::optional<size_t> damagedFrom;
    while (at < bytes.size()) {
        if (auto record = recordAt(bytes, at)) {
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

std::string ItemJournal::keepAside(std::string_view why)
{
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc {};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    auto aside = m_path + "." + std::string(why) + "-" + stamp;
    for (int n = 2; std::filesystem::exists(aside); ++n)
        aside = m_path + "." + std::string(why) + "-" + stamp + "-" + std::to_string(n);
    if (m_files.rename(m_path, aside) != 0)
        fail("set aside");
    m_files.close(m_fd);
    m_fd = -1;
    m_tornTail = false;
    openFile();
    return aside;
}

} // namespace mirabo
