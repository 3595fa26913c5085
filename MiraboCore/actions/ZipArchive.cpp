#include "actions/ZipArchive.h"

#include <zip.h>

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

ZipArchive::ZipArchive(std::unique_ptr<::zip, Closer> archive)
    : m_archive(std::move(archive))
{
}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::openForReading(const std::string& path)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid())
        throw ZipError(systemErrorText(errno));
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        throw ZipError(systemErrorText(errno));
    if (S_ISDIR(info.st_mode))
        throw ZipError(systemErrorText(EISDIR));
    if (!S_ISREG(info.st_mode))
        throw ZipError(libzipText(ZIP_ER_NOZIP));

    int code = 0;
    ::zip* archive = zip_fdopen(fd.get(), 0, &code);
    if (!archive)
        throw ZipError(libzipText(code));
    fd.release(); // libzip owns it now and closes it with the archive
    return ZipArchive(std::unique_ptr<::zip, Closer>(archive));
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
        entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(m_archive.get(), index, 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0)
            entry.mode = attributes >> 16;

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
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(m_archive.get(), index, 0));
    if (!file)
        throw ZipError(libzipText(zip_get_error(m_archive.get())));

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
        total += static_cast<uint64_t>(count);
        if (total > limits.maxBytes)
            throw ZipError("Entry holds more data than its declared size.");
        consume(std::string_view(buffer.data(), static_cast<size_t>(count)));
    }
}

std::string ZipArchive::readEntry(uint64_t index, const ReadLimits& limits) const
{
    std::string data;
    readEntry(index, limits, [&](std::string_view piece) { data.append(piece); });
    return data;
}

} // namespace mirabo::zip
