/*
 * Packs a file, folder tree or symbolic link into a new ZIP archive that appears under its final
 * name only once it is complete. The walk first records the source items and their lstat data;
 * each is then registered with libzip, which fetches file contents through callbacks while the
 * archive is being closed. Output goes through a second callback object into a hidden temporary
 * file in the destination folder, which is finally renamed without replacing anything. The item
 * list, the callback objects and the first-failure text are shared by pointer or reference, so
 * they must stay in place until libzip has closed or discarded the archive. Internal failures
 * travel as one exception type and become an ActionError at the public function.
 */
#include "actions/ZipWriter.h"

#include "actions/ZipArchive.h"
#include "model/ActionError.h"
#include "model/Identifiers.h"
#include "model/Paths.h"
#include "platform/FileOps.h"
#include "platform/TemporaryItems.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo::zip {

namespace {

// A failure whose text is the reason shown after kCreateFailurePrefix.
struct WriteFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string quoted(const std::string& name)
{
    return "\u201C" + name + "\u201D";
}

// Takes the error code as an argument so that a caller can save errno before a cleanup call
// overwrites it.
WriteFailure readFailure(const std::string& entryName, int code)
{
    return WriteFailure("Could not read " + quoted(entryName) + ": " + systemErrorText(code));
}

struct SourceItem {
    std::string path;
    std::string entryName; // folders end in "/"
    EntryType type = EntryType::file;
    // The lstat result from the walk. It later supplies mode, size and modification time, and its
    // device and inode numbers tell whether the file opened for reading is still the one that was
    // walked.
    struct stat info { };
    // Filled for symbolic links only. libzip reads these bytes in place, so the item must not move
    // or change before the archive is closed.
    std::string linkTarget;
};

// Lists a folder's entries without "." and "..", sorted bytewise so that the archive order does
// not depend on the order in which the file system returns them. The entry name serves only for
// error messages.
std::vector<std::string> sortedNames(const std::string& path, const std::string& entryName)
{
    // O_NOFOLLOW: a folder swapped for a link since lstat must not pull
    // another tree into the archive.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw readFailure(entryName, errno);
    DIR* dir = ::fdopendir(fd);
    // Until fdopendir succeeds the descriptor is still ours to close; afterwards closedir closes
    // it together with the stream.
    if (!dir) {
        const int code = errno;
        ::close(fd);
        throw readFailure(entryName, code);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // therefore cleared before every call, here for the first and at the end of the loop body for
    // the others.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    const int code = errno;
    ::closedir(dir);
    if (code != 0)
        throw readFailure(entryName, code);
    std::sort(names.begin(), names.end());
    return names;
}

// Appends the item at this path and, for a folder, everything below it, depth first. A folder
// comes before its contents: "a" holding "b" gives "a/" and then "a/b". Links are recorded as
// links and not followed, even when the source itself is one. The first unreadable or unsupported
// item ends the whole walk with an exception.
void collect(const std::string& path, const std::string& entryName, std::vector<SourceItem>& items)
{
    SourceItem item;
    item.path = path;
    item.entryName = entryName;
    if (::lstat(path.c_str(), &item.info) != 0)
        throw readFailure(entryName, errno);

    if (S_ISLNK(item.info.st_mode)) {
        // st_size is only a hint, since the link may change after lstat and some file systems
        // report 0. The spare 256 bytes leave room for that: a reported size of 10 gives a buffer
        // of 266.
        std::string target(static_cast<size_t>(std::max<off_t>(item.info.st_size, 0)) + 256, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            throw readFailure(entryName, errno);
        // readlink cuts a long target off silently, so a completely filled buffer may hold only
        // part of it. With a buffer of 266, a result of 265 is known to be whole and 266 is
        // refused.
        if (static_cast<size_t>(length) == target.size())
            throw readFailure(entryName, ENAMETOOLONG);
        target.resize(static_cast<size_t>(length));
        item.type = EntryType::symlink;
        item.linkTarget = std::move(target);
        items.push_back(std::move(item));
    } else if (S_ISREG(item.info.st_mode)) {
        item.type = EntryType::file;
        items.push_back(std::move(item));
    } else if (S_ISDIR(item.info.st_mode)) {
        item.type = EntryType::directory;
        // Only the stored name gets the slash; the recursion below builds child names from the
        // parameter without it, which avoids "a//b".
        item.entryName += "/";
        items.push_back(std::move(item));
        for (const auto& name : sortedNames(path, entryName))
            collect(path + "/" + name, entryName + "/" + name, items);
    } else {
        // Opening a FIFO for reading waits for a writer that may never
        // come; sockets and devices have no contents worth archiving.
        throw WriteFailure(quoted(entryName) + " is a pipe, socket or device file and cannot be archived.");
    }
}

// The file that libzip writes the archive into: our own descriptor, so
// libzip's usual temporary file and its replacing rename never happen.
class OutputFile {
public:
    explicit OutputFile(int fd)
        : m_fd(fd)
    {
        zip_error_init(&m_error);
    }
    ~OutputFile() { zip_error_fini(&m_error); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // libzip hands back the pointer given when the source was created, so the object must keep its
    // address for as long as the source exists.
    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<OutputFile*>(self)->handle(data, length, command);
    }

private:
    // Records errno as it stands, so it has to be called directly after the failing system call.
    // libzip takes -1 as failure and fetches the stored error with ZIP_SOURCE_ERROR.
    zip_int64_t fail(int zipCode)
    {
        zip_error_set(&m_error, zipCode, errno);
        return -1;
    }

    // Asks the file itself instead of keeping a count, so the answer stays right after truncation
    // and after writes that go back over earlier bytes.
    zip_int64_t currentSize()
    {
        struct stat info { };
        if (::fstat(m_fd, &info) != 0)
            return fail(ZIP_ER_READ);
        return info.st_size;
    }

    // Serves libzip's commands on one descriptor. Reading and writing keep separate offsets and
    // use pread and pwrite, so neither moves the other's position.
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
                ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
        case ZIP_SOURCE_STAT: {
            const zip_int64_t size = currentSize();
            if (size < 0)
                return -1;
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = static_cast<zip_uint64_t>(size);
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            m_readOffset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const ssize_t count = ::pread(m_fd, data, length, static_cast<off_t>(m_readOffset));
            if (count < 0)
                return fail(ZIP_ER_READ);
            m_readOffset += static_cast<zip_uint64_t>(count);
            return count;
        }
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t size = currentSize();
            if (size < 0)
                return -1;
            const zip_int64_t offset
                = zip_source_seek_compute_offset(m_readOffset, static_cast<zip_uint64_t>(size), data, length, &m_error);
            // The helper has already put the reason into m_error, so fail() is not called here; it
            // would overwrite it with errno.
            if (offset < 0)
                return -1;
            m_readOffset = static_cast<zip_uint64_t>(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(m_readOffset);
        // Nothing to release: the descriptor belongs to TemporaryArchive and this object to
        // write(). After a rollback the partial bytes stay in the temporary file, which
        // TemporaryArchive removes.
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        // Both commands empty the file but keep it, because the descriptor and the temporary name
        // are still needed by TemporaryArchive.
        case ZIP_SOURCE_BEGIN_WRITE:
        case ZIP_SOURCE_REMOVE:
            if (::ftruncate(m_fd, 0) != 0)
                return fail(ZIP_ER_WRITE);
            m_writeOffset = 0;
            return 0;
        case ZIP_SOURCE_WRITE: {
            const char* bytes = static_cast<const char*>(data);
            zip_uint64_t done = 0;
            // pwrite may take fewer bytes than asked for, so the loop continues behind what was
            // written. m_writeOffset moves only once the whole piece is out; after an error it
            // still marks the start of the piece.
            while (done < length) {
                const ssize_t count
                    = ::pwrite(m_fd, bytes + done, length - done, static_cast<off_t>(m_writeOffset + done));
                if (count < 0) {
                    if (errno == EINTR)
                        continue;
                    return fail(ZIP_ER_WRITE);
                }
                done += static_cast<zip_uint64_t>(count);
            }
            m_writeOffset += done;
            return static_cast<zip_int64_t>(done);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t size = currentSize();
            if (size < 0)
                return -1;
            // Turns libzip's seek request into an absolute offset within the current size. For
            // example, with 1000 bytes in the file and the write offset at 200, a move of +50 from
            // the current position gives 250.
            const zip_int64_t offset = zip_source_seek_compute_offset(
                m_writeOffset, static_cast<zip_uint64_t>(size), data, length, &m_error);
            if (offset < 0)
                return -1;
            m_writeOffset = static_cast<zip_uint64_t>(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(m_writeOffset);
        case ZIP_SOURCE_COMMIT_WRITE:
            // The data must be on disk before the rename makes it visible.
            if (::fsync(m_fd) != 0)
                return fail(ZIP_ER_WRITE);
            return 0;
        default:
            zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    // Borrowed, not closed here.
    int m_fd;
    zip_uint64_t m_readOffset = 0;
    zip_uint64_t m_writeOffset = 0;
    zip_error_t m_error;
};

// One regular file of the source, opened only when libzip asks for its data
// so that a large tree never holds thousands of descriptors.
class InputFile {
public:
    // Keeps references to both arguments, so the item and the failure text must outlive this
    // object. The text is shared by all inputs of one archive.
    InputFile(const SourceItem& item, std::string& firstFailure)
        : m_item(item)
        , m_firstFailure(firstFailure)
    {
        zip_error_init(&m_error);
    }
    ~InputFile() { zip_error_fini(&m_error); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<InputFile*>(self)->handle(data, length, command);
    }

private:
    // Keeps only the first reason, the one that made libzip give up. It names the entry, which
    // libzip's own error text does not, and write() prefers it for that reason.
    zip_int64_t fail(int zipCode, int code, std::string reason)
    {
        if (m_firstFailure.empty())
            m_firstFailure = std::move(reason);
        zip_error_set(&m_error, zipCode, code);
        return -1;
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        // No seeking is offered, so libzip has to read the file from front to back.
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            // These values come from the walk, so they can be answered while the file is not open.
            stat->size = static_cast<zip_uint64_t>(m_item.info.st_size);
            stat->mtime = m_item.info.st_mtime;
            stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN: {
            // O_NOFOLLOW and O_NONBLOCK: an item replaced since the walk by
            // a link or a FIFO is neither followed nor waited on.
            m_fd = Descriptor(::open(m_item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
            if (!m_fd.valid())
                return fail(ZIP_ER_OPEN, errno, readFailure(m_item.entryName, errno).what());
            struct stat now { };
            if (::fstat(m_fd.get(), &now) != 0)
                return fail(ZIP_ER_OPEN, errno, readFailure(m_item.entryName, errno).what());
            // Device and inode together identify the file. Another file put under the same name is
            // refused, while one edited in place keeps its inode and passes.
            if (!S_ISREG(now.st_mode) || now.st_dev != m_item.info.st_dev || now.st_ino != m_item.info.st_ino)
                return fail(
                    ZIP_ER_OPEN, 0, quoted(m_item.entryName) + " was replaced while the archive was being written.");
            return 0;
        }
        case ZIP_SOURCE_READ: {
            for (;;) {
                const ssize_t count = ::read(m_fd.get(), data, length);
                if (count >= 0)
                    return count;
                if (errno != EINTR)
                    return fail(ZIP_ER_READ, errno, readFailure(m_item.entryName, errno).what());
            }
        }
        case ZIP_SOURCE_CLOSE:
            // Gives the descriptor back as soon as this file has been read, before the object
            // itself goes.
            m_fd.reset();
            return 0;
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        default:
            zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    const SourceItem& m_item;
    std::string& m_firstFailure;
    Descriptor m_fd;
    zip_error_t m_error;
};

// Lets a unique_ptr drop an unfinished archive: zip_discard frees it and its sources without
// writing the pending changes.
struct ArchiveDiscarder {
    void operator()(::zip* archive) const { zip_discard(archive); }
};

std::string archiveErrorText(::zip* archive)
{
    return zip_error_strerror(zip_get_error(archive));
}

// Throws with the archive's latest error, so it must directly follow the libzip call whose result
// it tests.
void check(bool ok, ::zip* archive)
{
    if (!ok)
        throw WriteFailure(archiveErrorText(archive));
}

// Registers one item with its type, permissions and time. File contents are not read here but when
// the archive is closed, through the InputFile appended to `inputs`. That is a deque because
// libzip holds a raw pointer to each element, and appending to a deque leaves the existing ones
// where they are.
void addItem(::zip* archive, const SourceItem& item, std::deque<InputFile>& inputs, std::string& firstFailure)
{
    const zip_uint32_t permissions = item.info.st_mode & 07777;
    zip_int64_t index = -1;
    zip_uint32_t attributes = 0;
    switch (item.type) {
    case EntryType::directory:
        // The upper 16 bits of the attributes hold the Unix mode and the lower ones the MS-DOS
        // flags. A folder with mode 0755 gives 0x41ED0010, and a regular file with mode 0644 gives
        // 0x81A40000.
        index = zip_dir_add(archive, item.entryName.c_str(), ZIP_FL_ENC_GUESS);
        // 0x10 is the MS-DOS folder bit that archivers on other systems read.
        attributes = ((S_IFDIR | permissions) << 16) | 0x10;
        break;
    case EntryType::symlink: {
        // The final 0 tells libzip not to free the buffer. It does not copy the bytes either, so
        // they stay owned by the item.
        zip_source_t* source = zip_source_buffer(archive, item.linkTarget.data(), item.linkTarget.size(), 0);
        check(source != nullptr, archive);
        index = zip_file_add(archive, item.entryName.c_str(), source, ZIP_FL_ENC_GUESS);
        // The archive takes over the source only when the add succeeds; after a failure it is
        // still ours and must be freed before check() throws.
        if (index < 0)
            zip_source_free(source);
        attributes = (S_IFLNK | permissions) << 16;
        break;
    }
    case EntryType::file: {
        InputFile& input = inputs.emplace_back(item, firstFailure);
        zip_source_t* source = zip_source_function(archive, &InputFile::callback, &input);
        check(source != nullptr, archive);
        index = zip_file_add(archive, item.entryName.c_str(), source, ZIP_FL_ENC_GUESS);
        if (index < 0)
            zip_source_free(source);
        attributes = (S_IFREG | permissions) << 16;
        break;
    }
    }
    check(index >= 0, archive);
    const auto entry = static_cast<zip_uint64_t>(index);
    // Only file contents are deflated; folders have none and link targets are short.
    const zip_int32_t method = item.type == EntryType::file ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    check(zip_set_file_compression(archive, entry, method, 0) == 0, archive);
    // The attributes are marked as Unix ones so that readers interpret the upper half as a mode.
    check(zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, attributes) == 0, archive);
    check(zip_file_set_mtime(archive, entry, item.info.st_mtime, 0) == 0, archive);
}

// The archive is written to this file, hidden and with a partial-download
// suffix so that a watcher of the folder leaves it alone until the rename.
class TemporaryArchive {
public:
    // m_name is declared before m_record, whose initializer uses it; swapping the two members
    // would read an unconstructed string.
    TemporaryArchive(const std::string& folder, int dirFd)
        : m_dirFd(dirFd)
        , m_name(std::string(TemporaryItems::archivePrefix) + makeIdentifier() + std::string(TemporaryItems::archiveSuffix))
        , m_record(paths::appendingComponent(folder, m_name))
    {
        // O_EXCL makes an existing item of that name an error instead of writing into it. The mode
        // is narrowed by the umask, and the published archive keeps the result. If this throws,
        // the destructor does not run.
        m_fd = Descriptor(::openat(m_dirFd, m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!m_fd.valid())
            throw WriteFailure(systemErrorText(errno));
    }
    ~TemporaryArchive() { removeIfOurs(); }
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;

    int fd() const { return m_fd.get(); }

    // Gives the file its final name; fails when anything exists there.
    void publish(const std::string& folder, const std::string& finalName)
    {
        const int error = fileops::renameNoReplace(
            paths::appendingComponent(folder, m_name), paths::appendingComponent(folder, finalName));
        if (error != 0)
            throw WriteFailure(systemErrorText(error));
        // From here on the destructor leaves the file alone.
        m_published = true;
    }

private:
    void removeIfOurs()
    {
        // The descriptor is still open here, which keeps the inode number from being reused, so
        // the comparison below cannot match a newer file by chance.
        if (m_published || !m_fd.valid())
            return;
        // Only the file we created, not whatever may have taken its name.
        struct stat ours { };
        struct stat there { };
        if (::fstat(m_fd.get(), &ours) == 0 && ::fstatat(m_dirFd, m_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
            && ours.st_dev == there.st_dev && ours.st_ino == there.st_ino)
            ::unlinkat(m_dirFd, m_name.c_str(), 0);
    }

    // Borrowed from write(), where the folder's descriptor is declared earlier and so closes
    // later.
    int m_dirFd;
    std::string m_name;
    // Outlives the file: the destructor removes the file first.
    TemporaryItemRecord m_record;
    Descriptor m_fd;
    bool m_published = false;
};

// Runs the whole job in order: walk, temporary file, registration, close, rename. An exception at
// any step unwinds through the locals, which discards the archive first and removes the temporary
// file afterwards.
void write(const std::string& sourcePath, const std::string& zipPath)
{
    std::vector<SourceItem> items;
    // The walk ends before the temporary file is created. An archive placed inside the source
    // folder therefore does not pick up its own temporary file, and a failed walk leaves nothing
    // behind.
    collect(sourcePath, paths::lastComponent(sourcePath), items);

    std::string folder = paths::deletingLastComponent(zipPath);
    // A bare name such as "out.zip" has no folder part and means the current folder.
    if (folder.empty())
        folder = ".";
    Descriptor dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid())
        throw WriteFailure(systemErrorText(errno));
    TemporaryArchive temporary(folder, dirFd.get());

    // Declared before the archive so that libzip, which calls into them
    // until the archive is closed or discarded, never outlives them.
    OutputFile output(temporary.fd());
    std::deque<InputFile> inputs;
    std::string firstFailure;

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_function_create(&OutputFile::callback, &output, &error);
    if (!target) {
        // The text is copied because zip_error_fini releases the storage it may point into.
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw WriteFailure(text);
    }
    std::unique_ptr<::zip, ArchiveDiscarder> archive(zip_open_from_source(target, ZIP_TRUNCATE, &error));
    if (!archive) {
        // Opening takes over the source only on success, so after a failure it has to be freed
        // here.
        zip_source_free(target);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw WriteFailure(text);
    }
    zip_error_fini(&error);

    for (const auto& item : items)
        addItem(archive.get(), item, inputs, firstFailure);

    // This is where libzip reads the inputs, compresses them and writes the output, so read errors
    // surface here. After a failure the archive still exists: its error text can be read, and the
    // unique_ptr then discards it.
    if (zip_close(archive.get()) != 0)
        throw WriteFailure(firstFailure.empty() ? archiveErrorText(archive.get()) : firstFailure);
    archive.release(); // zip_close freed it
    temporary.publish(folder, paths::lastComponent(zipPath));
}

} // namespace

// Only WriteFailure is translated, with the prefix put before its reason; other exceptions, such
// as a failed allocation, pass through unchanged.
void writeZipArchive(const std::string& sourcePath, const std::string& zipPath)
{
    try {
        write(sourcePath, zipPath);
    } catch (const WriteFailure& failure) {
        throw ActionError(std::string(kCreateFailurePrefix) + failure.what());
    }
}

} // namespace mirabo::zip
