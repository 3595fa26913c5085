/*
 * Reads a ZIP archive without changing it: opens a regular file, lists its entries, hands out
 * their data in pieces under a byte limit, and tells whether entries share bytes of the file.
 * Listing and reading go through libzip, whereas the overlap test parses the archive's records
 * itself. An open archive therefore holds two descriptors of one file, one owned by libzip and a
 * duplicate for the parser. Reading an entry takes the index that the listing gave it. Failures
 * from the system or libzip are thrown as ZipError with their text.
 */
#include "actions/ZipArchive.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo::zip {

void Descriptor::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Leaves -1 behind, so a second call does not close a number the system may have given to
    // another file meanwhile.
    m_fd = -1;
}

std::string systemErrorText(int code)
{
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    return std::string(strerror_r(code, buffer, sizeof buffer));
}

namespace {

std::string libzipText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string before the next call, which frees any text the error object owns.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string libzipText(zip_error_t* error)
{
    return zip_error_strerror(error);
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

} // namespace

void ZipArchive::Closer::operator()(::zip* archive) const
{
    // Read-only: nothing to write back, so discarding is closing.
    zip_discard(archive);
}

ZipArchive::ZipArchive(std::unique_ptr<::zip, Closer> archive, Descriptor file)
    : m_archive(std::move(archive))
    , m_file(std::move(file))
{
}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::openForReading(const std::string& path)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. What was opened is examined afterwards through the
    // descriptor, so the check and the reading concern the same file even if the path changes.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid())
        throw ZipError(systemErrorText(errno));
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        throw ZipError(systemErrorText(errno));
    // A directory can be opened read-only, so it gets this far and needs its own error.
    if (S_ISDIR(info.st_mode))
        throw ZipError(systemErrorText(EISDIR));
    if (!S_ISREG(info.st_mode))
        throw ZipError(libzipText(ZIP_ER_NOZIP));

    // Taken before zip_fdopen, because libzip takes over the first descriptor on success. The
    // overlap test reads through this one.
    Descriptor raw(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!raw.valid())
        throw ZipError(systemErrorText(errno));
    int code = 0;
    ::zip* archive = zip_fdopen(fd.get(), 0, &code);
    // On failure libzip has not taken the descriptor, so it stays with `fd`. It is released only
    // after success, as two owners would close it twice.
    if (!archive)
        throw ZipError(libzipText(code));
    fd.release(); // libzip owns it now and closes it with the archive
    return ZipArchive(std::unique_ptr<::zip, Closer>(archive), std::move(raw));
}

std::vector<ZipEntry> ZipArchive::entries() const
{
    const zip_int64_t count = zip_get_num_entries(m_archive.get(), 0);
    std::vector<ZipEntry> result;
    if (count <= 0)
        return result;
    result.reserve(static_cast<size_t>(count));
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(m_archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            throw ZipError(libzipText(zip_get_error(m_archive.get())));

        ZipEntry entry;
        entry.index = index;
        entry.name = stat.name;
        // A size libzip does not know reads as 0, so a caller that uses it as maxBytes would
        // refuse any data in that entry.
        entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // For entries made on Unix the upper 16 bits hold the file mode: 0xA1FF0000 gives 0xA1FF,
        // octal 120777, a symbolic link. Other systems use these bits differently, so the mode
        // stays absent for them, as it does when it is zero.
        if (zip_file_get_external_attributes(m_archive.get(), index, 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0)
            entry.mode = attributes >> 16;

        // The trailing slash is tested first and wins over the mode, so "x/" is a directory even
        // if its mode says symbolic link. An entry that matches no branch keeps the default type.
        if (!entry.name.empty() && entry.name.back() == '/')
            entry.type = EntryType::directory;
        else if (entry.mode && S_ISDIR(*entry.mode))
            entry.type = EntryType::directory;
        else if (entry.mode && S_ISLNK(*entry.mode))
            entry.type = EntryType::symlink;
        result.push_back(std::move(entry));
    }
    return result;
}

void ZipArchive::readEntry(
    uint64_t index, const ReadLimits& limits, const std::function<void(std::string_view)>& consume) const
{
    // Owned from here on, so the entry is closed on each way out, also when `consume` throws.
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(m_archive.get(), index, 0));
    if (!file)
        throw ZipError(libzipText(zip_get_error(m_archive.get())));

    // At least one byte, because a read of zero bytes returns 0 and would pass for the end of the
    // data.
    std::vector<char> buffer(limits.bufferSize > 0 ? limits.bufferSize : 1);
    uint64_t total = 0;
    for (;;) {
        const zip_int64_t count = zip_fread(file.get(), buffer.data(), buffer.size());
        if (count == 0)
            return;
        if (count < 0) {
            zip_error_t* error = zip_file_get_error(file.get());
            // libzip compares the checksum only once the data has run out,
            // so every byte has been handed on by the time it complains.
            if (!limits.verifyChecksum && zip_error_code_zip(error) == ZIP_ER_CRC)
                return;
            throw ZipError(libzipText(error));
        }
        // The limit is tested before the piece is handed on. With maxBytes 10 and a buffer of 8, a
        // first piece of 8 goes to the consumer; if another 8 follow, the total is 16 and the call
        // throws, so the consumer never gets more than maxBytes.
        total += static_cast<uint64_t>(count);
        if (total > limits.maxBytes)
            throw ZipError("Entry holds more data than its declared size.");
        consume(std::string_view(buffer.data(), static_cast<size_t>(count)));
    }
}

std::string ZipArchive::readEntry(uint64_t index, const ReadLimits& limits) const
{
    std::string data;
    // If reading throws, the partial data is lost with the local string and the caller gets
    // nothing.
    readEntry(index, limits, [&](std::string_view piece) { data.append(piece); });
    return data;
}

namespace {

// ZIP stores numbers low byte first, so this one stands in the file as 50 4B 03 04.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
// Sizes of the fixed parts alone; names, extra fields and comments follow them with lengths of
// their own.
constexpr uint64_t kLocalHeaderSize = 30;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kZip64LocatorSize = 20;
// The comment length is a 16-bit field, which sets this bound.
constexpr uint64_t kMaxCommentSize = 65535;

// Builds the number from its last byte down, independent of the machine's byte order: the bytes 50
// 4B give first 0x4B and then 0x4B50. `count` may be at most 8.
uint64_t little(const unsigned char* bytes, size_t count)
{
    uint64_t value = 0;
    for (size_t i = count; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

// Reads exactly `size` bytes at `offset`; false when the file is shorter.
bool readAt(int fd, uint64_t offset, void* buffer, size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        // pread can return less than asked, so the loop continues from what is done. It leaves the
        // file offset alone, which duplicated descriptors share.
        const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ZipError(systemErrorText(errno));
        if (got == 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Position of the central directory, in bytes from the start of the file, and its length.
struct Directory {
    uint64_t offset = 0;
    uint64_t size = 0;
};

Directory centralDirectory(int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        throw ZipError(systemErrorText(errno));
    const auto fileSize = static_cast<uint64_t>(info.st_size);
    // The end record is 22 bytes plus a comment of at most 65535, so it starts within the last
    // 65557 bytes and no more need be read.
    const uint64_t tailSize = std::min<uint64_t>(fileSize, kEndSize + kMaxCommentSize);
    std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
    if (!readAt(fd, fileSize - tailSize, tail.data(), tail.size()) || tailSize < kEndSize)
        throw ZipError(libzipText(ZIP_ER_NOZIP));
    // The last end record wins, as it does for libzip.
    for (uint64_t at = tailSize - kEndSize + 1; at-- > 0;) {
        // `at` runs from the last place where a whole record fits down to 0. With a tail of 22
        // bytes it starts at 1, and the test lowers it to 0 for the only round.
        const unsigned char* end = tail.data() + at;
        if (little(end, 4) != kEndSignature)
            continue;
        Directory directory { little(end + 16, 4), little(end + 12, 4) };
        // Turns the place in the tail into one in the file: for 100000 bytes the tail starts at
        // 34443, so a record at 65535 lies at 99978.
        const uint64_t endOffset = fileSize - tailSize + at;
        // 0xFFFFFFFF says that the real value is in the ZIP64 end record, whose locator stands
        // right before this record. The last test keeps the subtraction below from wrapping.
        // Without a locator the 32-bit values are taken as they are.
        if ((directory.offset == 0xFFFFFFFF || directory.size == 0xFFFFFFFF) && endOffset >= kZip64LocatorSize) {
            unsigned char locator[kZip64LocatorSize];
            if (readAt(fd, endOffset - kZip64LocatorSize, locator, sizeof locator)
                && little(locator, 4) == kZip64LocatorSignature) {
                unsigned char end64[56];
                // The locator holds the position of the ZIP64 end record. Once a locator is found,
                // a bad position is an error and not a reason to fall back.
                if (!readAt(fd, little(locator + 8, 8), end64, sizeof end64) || little(end64, 4) != kZip64EndSignature)
                    throw ZipError(libzipText(ZIP_ER_INCONS));
                // Both values come from the 64-bit record, even if only one of them was marked.
                directory = { little(end64 + 48, 8), little(end64 + 40, 8) };
            }
        }
        // Never more than the file holds, whatever the record claims.
        if (directory.offset > fileSize || directory.size > fileSize - directory.offset)
            throw ZipError(libzipText(ZIP_ER_INCONS));
        return directory;
    }
    throw ZipError(libzipText(ZIP_ER_NOZIP));
}

} // namespace

// Turns each central directory record into the range of file bytes its entry occupies, sorts the
// ranges by start and compares neighbours. The sizes and offsets come from the records themselves,
// not from the libzip handle.
bool ZipArchive::hasOverlappingEntries() const
{
    const Directory directory = centralDirectory(m_file.get());
    // Read as one block: libzip has already read the same bytes, so a
    // directory that does not fit in memory never gets this far.
    std::vector<unsigned char> records(static_cast<size_t>(directory.size));
    if (!readAt(m_file.get(), directory.offset, records.data(), records.size()))
        throw ZipError(libzipText(ZIP_ER_INCONS));

    // [start, end) of each entry's local header and stored data.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t at = 0; at + kCentralHeaderSize <= records.size();) {
        const unsigned char* record = records.data() + at;
        // Anything that is not an entry record ends the walk; the ranges found so far are still
        // compared.
        if (little(record, 4) != kCentralHeaderSignature)
            break;
        uint64_t compressed = little(record + 20, 4);
        const uint64_t uncompressed = little(record + 24, 4);
        const uint64_t nameLength = little(record + 28, 2);
        const uint64_t extraLength = little(record + 30, 2);
        const uint64_t commentLength = little(record + 32, 2);
        uint64_t offset = little(record + 42, 4);
        // Once this is known to lie within the block, the name and extra field read below do too.
        const size_t next = at + kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (next > records.size())
            throw ZipError(libzipText(ZIP_ER_INCONS));

        // Fields too large for 32 bits move, in this order, into the ZIP64
        // extra field.
        const unsigned char* extra = record + kCentralHeaderSize + nameLength;
        for (uint64_t field = 0; field + 4 <= extraLength;) {
            const uint64_t id = little(extra + field, 2);
            const uint64_t length = little(extra + field + 2, 2);
            // A field that claims more than is left ends the walk, and the values read so far
            // stand.
            if (field + 4 + length > extraLength)
                break;
            if (id == 0x0001) {
                const unsigned char* value = extra + field + 4;
                uint64_t used = 0;
                const auto take = [&](uint64_t& target) {
                    // A value takes its 8 bytes only if its 32-bit field was marked. With the
                    // uncompressed size and the offset marked and the compressed size 500, bytes 0
                    // to 7 belong to the first, bytes 8 to 15 to the offset, and 500 stays.
                    if (target == 0xFFFFFFFF && used + 8 <= length) {
                        target = little(value + used, 8);
                        used += 8;
                    }
                };
                // The uncompressed size is not needed, but it comes first and must be stepped
                // over, or its bytes would be taken for the compressed size.
                uint64_t ignored = uncompressed;
                take(ignored);
                take(compressed);
                take(offset);
            }
            field += 4 + length;
        }

        // A first estimate from the central record, used when no local header can be read at the
        // offset.
        uint64_t headerLength = kLocalHeaderSize + nameLength + extraLength;
        unsigned char local[kLocalHeaderSize];
        // The local header has its own name and extra lengths, which may differ from the central
        // ones, and the data starts after those.
        if (readAt(m_file.get(), offset, local, sizeof local) && little(local, 4) == kLocalHeaderSignature)
            headerLength = kLocalHeaderSize + little(local + 26, 2) + little(local + 28, 2);
        const uint64_t end = compressed > UINT64_MAX - offset - headerLength ? UINT64_MAX : offset + headerLength + compressed;
        // A data descriptor after the stored data is not counted in the range.
        ranges.emplace_back(offset, end);
        at = next;
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i) {
        // Neighbours are enough: if a range reaches into any later one, it also reaches into the
        // next, which starts no later. Ranges that merely touch do not overlap: [0, 100) and [100,
        // 180) pass, while [0, 100) and [80, 180) return true.
        if (ranges[i].first < ranges[i - 1].second)
            return true;
    }
    return false;
}

} // namespace mirabo::zip
