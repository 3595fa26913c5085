#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace mirabo::zip {

// A failure of the ZIP layer. Its text is libzip's or the system's
// description of what went wrong, without a prefix: callers put it after
// their own message.
class ZipError : public std::runtime_error {
public:
    explicit ZipError(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

// An owned file descriptor, closed when the object goes away.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(other.release())
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset();

private:
    int m_fd = -1;
};

// The text of errno value `code`, as the system describes it.
std::string systemErrorText(int code);

enum class EntryType { file, directory, symlink };

// One entry of an archive as its central directory describes it.
struct ZipEntry {
    uint64_t index = 0;
    // The path as libzip decodes it by default (UTF-8, or CP437 converted
    // to UTF-8 for archives that do not mark their names as UTF-8). Listing
    // and extraction both use this one decoding, so they agree on names.
    std::string name;
    // The declared uncompressed size.
    uint64_t size = 0;
    // The Unix mode stored in the external attributes, or none when the
    // archive was made elsewhere and stores none.
    std::optional<uint32_t> mode;
    EntryType type = EntryType::file;

    friend bool operator==(const ZipEntry&, const ZipEntry&) = default;
};

struct ReadLimits {
    size_t bufferSize = 16384;
    // Reading stops with an error once an entry yields more bytes than
    // this, so a small archive cannot expand without bound. Expansion
    // passes the declared size; the error text says so.
    uint64_t maxBytes = UINT64_MAX;
    // Off, a checksum mismatch found after the last byte is ignored; the
    // document readers take text from slightly damaged archives that way.
    bool verifyChecksum = true;
};

// An archive opened read-only. The file is opened by us without following
// a FIFO's promise of data (O_NONBLOCK) and must be a regular file, so a
// named pipe called "x.zip" cannot block the caller forever.
class ZipArchive {
public:
    // Throws ZipError with libzip's or the system's text.
    static ZipArchive openForReading(const std::string& path);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // Every entry in the order the archive stores them.
    std::vector<ZipEntry> entries() const;

    // Hands the entry's uncompressed bytes to `consume` in pieces of at
    // most `limits.bufferSize` bytes. Throws ZipError when the data is
    // damaged, the entry is encrypted, or it exceeds `limits.maxBytes`.
    void readEntry(
        uint64_t index, const ReadLimits& limits, const std::function<void(std::string_view)>& consume) const;

    // The whole entry as one string; the same limits apply.
    std::string readEntry(uint64_t index, const ReadLimits& limits) const;

    // Whether two entries share stored bytes: each entry's local header and
    // data must occupy a range of the file of its own. Archives that point
    // many entries at one compressed stream expand to far more than their
    // size and than any honest archive would; no writer makes them.
    // Throws ZipError when the central directory cannot be read.
    bool hasOverlappingEntries() const;

private:
    struct Closer {
        void operator()(::zip* archive) const;
    };
    ZipArchive(std::unique_ptr<::zip, Closer> archive, Descriptor file);

    std::unique_ptr<::zip, Closer> m_archive;
    // The same open file as libzip's, for reading the directory's raw
    // offsets, which libzip does not give out.
    Descriptor m_file;
};

} // namespace mirabo::zip
