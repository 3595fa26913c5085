/*
 * Reads chosen members of a ZIP file through libzip while holding their inflated size to a limit.
 * ZipArchive owns the open handle; zipMembers walks the entries by index and gives each read what
 * is left of one shared budget, and zipText joins the result. An archive that cannot be opened or
 * a limit exceeded ends the whole call, while a member that cannot be read is only skipped.
 */
#include "conditions/readers/ZipMembers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>

namespace mirabo::readers {
namespace {

constexpr size_t chunkSize = 16'384;

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

} // namespace

void ZipArchive::Closer::operator()(::zip* archive) const
{
    // Frees the handle without writing anything back, and closes the descriptor that the archive
    // took over in open.
    zip_discard(archive);
}

ZipArchive::ZipArchive(::zip* archive)
    : m_archive(archive)
{
}

std::optional<ZipArchive> ZipArchive::open(const std::string& path)
{
    // libzip would open a FIFO and wait on it forever; open it ourselves,
    // without blocking, and hand over only a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // Asking the descriptor and not the path checks the very file that was opened, even if the
    // path has been replaced since.
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    int error = 0;
    ::zip* archive = zip_fdopen(fd, ZIP_RDONLY, &error);
    if (!archive) {
        // On failure the descriptor is still ours.
        ::close(fd);
        return std::nullopt;
    }
    // From here the descriptor belongs to the archive, so it must not be closed separately.
    return ZipArchive(archive);
}

uint64_t ZipArchive::entryCount() const
{
    // libzip gives -1 for a null archive, which is what a moved-from ZipArchive holds; it counts
    // as empty.
    const auto count = zip_get_num_entries(m_archive.get(), 0);
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

std::string ZipArchive::entryName(uint64_t index) const
{
    const char* name = zip_get_name(m_archive.get(), index, ZIP_FL_ENC_GUESS);
    return name ? std::string(name) : std::string();
}

std::optional<uint64_t> ZipArchive::find(const std::string& name) const
{
    const auto index = zip_name_locate(m_archive.get(), name.c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0)
        return std::nullopt;
    return static_cast<uint64_t>(index);
}

BoundedRead ZipArchive::readEntry(uint64_t index, uint64_t limit) const
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The declared size refuses the plain case early; the count below holds
    // against a header that understates it.
    if (zip_stat_index(m_archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && stat.size > limit)
        return OverLimit {};
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(m_archive.get(), index, 0));
    if (!file)
        return Unreadable {};
    std::string data;
    std::array<char, chunkSize> buffer;
    for (;;) {
        const auto got = zip_fread(file.get(), buffer.data(), buffer.size());
        // Bytes already inflated are dropped, so a damaged member is not returned in part.
        if (got < 0)
            return Unreadable {};
        if (got == 0)
            break;
        // Tested before appending, so data does not grow past the limit: with a limit of 10 and 8
        // bytes held, 2 more fit and 3 are refused.
        if (data.size() + static_cast<uint64_t>(got) > limit)
            return OverLimit {};
        data.append(buffer.data(), static_cast<size_t>(got));
    }
    return data;
}

std::variant<ZipMemberList, OverLimit, Unreadable> zipMembers(
    const std::string& path, const std::function<bool(const std::string& name)>& selected, uint64_t limit)
{
    const auto archive = ZipArchive::open(path);
    if (!archive)
        return Unreadable {};
    ZipMemberList members;
    uint64_t collected = 0;
    const auto count = archive->entryCount();
    for (uint64_t index = 0; index < count; ++index) {
        // An entry whose name cannot be read is offered to `selected` as an empty string. Entries
        // that share a name are each offered and can each be collected.
        auto name = archive->entryName(index);
        if (!selected(name))
            continue;
        // A line feed after each member counts toward the limit too.
        if (collected >= limit)
            return OverLimit {};
        // One byte is set aside for the line feed, and the check above keeps the subtraction from
        // wrapping. With a limit of 10, a first member of 4 bytes makes collected 5, so the next
        // may have 4, which brings the total to exactly 10.
        auto member = archive->readEntry(index, limit - collected - 1);
        if (std::holds_alternative<OverLimit>(member))
            return OverLimit {};
        if (auto* bytes = std::get_if<std::string>(&member)) {
            collected += bytes->size() + 1;
            members.emplace_back(std::move(name), std::move(*bytes));
        }
    }
    return members;
}

BoundedRead zipText(
    const std::string& path, const std::function<bool(const std::string& name)>& selected, uint64_t limit)
{
    auto read = zipMembers(path, selected, limit);
    if (std::holds_alternative<OverLimit>(read))
        return OverLimit {};
    if (std::holds_alternative<Unreadable>(read))
        return Unreadable {};
    std::string collected;
    // The line feeds were already counted by zipMembers, so no further check is needed: "ab" and
    // "c" become 5 bytes, as counted there.
    for (auto& [name, bytes] : std::get<ZipMemberList>(read)) {
        collected += bytes;
        collected += '\n';
    }
    return collected;
}

} // namespace mirabo::readers
