/*
 * Builds test archives with libzip and then edits their raw bytes to get what libzip would not
 * write itself. The entry helpers fill TestEntry values, buildArchive turns them into a file, and
 * the altering functions read that file, change fixed header fields or data, and write it back.
 * Other helpers run a program and list folders. Archive building reports failures by exception,
 * while the listings swallow errors and return what they have.
 */
#include "zip/ZipTestSupport.h"

#include "support/TempDir.h"

#include <zip.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. Passing it on gives a child the test's current
// environment.
extern char** environ;

namespace mirabo::test {

TestEntry fileEntry(std::string name, std::string data)
{
    return { .name = std::move(name), .data = std::move(data) };
}

TestEntry folderEntry(std::string name)
{
    return { .name = std::move(name), .kind = TestEntry::Kind::directory };
}

// A link's target is stored as the entry's data; the type bits set in buildArchive are what make
// it a link.
TestEntry linkEntry(std::string name, std::string target)
{
    return { .name = std::move(name), .data = std::move(target), .kind = TestEntry::Kind::symlink };
}

void buildArchive(const std::string& path, const std::vector<TestEntry>& entries)
{
    int code = 0;
    // ZIP_TRUNCATE drops an existing archive's contents, so a test can build repeatedly at one
    // path.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (entry.kind == TestEntry::Kind::directory) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The final 0 tells libzip not to free the buffer. It reads the data only in
            // zip_close, so the entries must stay alive and unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
        }
        if (index < 0)
            throw std::runtime_error(std::string("cannot add ") + entry.name + ": " + zip_strerror(archive));
        const auto i = static_cast<zip_uint64_t>(index);
        if (entry.stored)
            zip_set_file_compression(archive, i, ZIP_CM_STORE, 0);
        uint32_t type = entry.kind == TestEntry::Kind::directory ? S_IFDIR
            : entry.kind == TestEntry::Kind::symlink             ? S_IFLNK
                                                                 : S_IFREG;
        const uint32_t permissions = entry.mode.value_or(entry.kind == TestEntry::Kind::file ? 0644 : 0755);
        // Unix attributes keep the mode in the upper 16 bits: a regular file with 0644 is 0100644,
        // or 0x81A4, and is stored as 0x81A40000.
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, (type | permissions) << 16);
    }
    // The file is written here, so errors in reading the data or writing the archive appear only
    // now.
    if (zip_close(archive) != 0)
        throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(archive));
}

void buildDamagedArchive(const std::string& path)
{
    TestEntry entry = fileEntry("note.txt", "checksum guards this X byte");
    entry.stored = true;
    buildArchive(path, { entry });
    std::string bytes = readFile(path);
    // "X" is five characters into "this X". The length stays the same and the recorded checksum
    // still belongs to the old text.
    bytes[bytes.find("this X") + 5] = 'Y';
    writeFile(path, bytes);
}

void patchDeclaredSizes(const std::string& path, uint32_t size)
{
    std::string bytes = readFile(path);
    const std::string signature("PK\x01\x02", 4);
    // Searches the whole file, so entry data must not contain the signature itself. Local headers
    // have another signature and keep their sizes.
    for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
        // The uncompressed size is at offset 24, lowest byte first: 0xFFFFFFF0 becomes F0 FF FF
        // FF.
        for (size_t i = 0; i < 4; ++i)
            bytes[at + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
    writeFile(path, bytes);
}

void repeatOnlyEntry(const std::string& path, int count)
{
    std::string bytes = readFile(path);
    const auto directory = bytes.find(std::string("PK\x01\x02", 4));
    const auto end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (directory == std::string::npos || end == std::string::npos)
        throw std::runtime_error("not a ZIP archive: " + path);
    // With a single entry, everything between the first directory record and the end record is
    // that one record.
    const std::string record = bytes.substr(directory, end - directory);
    // The name length is two bytes, lowest first. The unsigned casts stop a byte above 0x7F from
    // turning negative and setting the higher bits.
    const auto nameLength = static_cast<size_t>(static_cast<unsigned char>(record[28]))
        | static_cast<size_t>(static_cast<unsigned char>(record[29])) << 8;
    std::string records;
    for (int copy = 0; copy < count; ++copy) {
        std::string numbered = record;
        auto digits = std::to_string(copy);
        // Pads to four digits: 7 becomes 0007. Above 9999 only the last four digits are used, so
        // names would repeat from 10,000 copies on.
        digits.insert(0, 4 - std::min<size_t>(4, digits.size()), '0');
        // The name follows 46 fixed bytes, so a 13-byte name has its last four bytes at offset 55.
        // Replacing four with four keeps the record's length valid.
        numbered.replace(46 + nameLength - 4, 4, digits.substr(digits.size() - 4));
        records += numbered;
    }
    std::string tail = bytes.substr(end);
    for (size_t i = 0; i < 2; ++i) {
        // The end record holds the entry count twice, for this disk and in total, each in 16 bits:
        // 2000 is D0 07.
        tail[8 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
        tail[10 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    }
    // The directory's size must match the added records. Its offset needs no change, since it
    // still starts at the same place.
    for (size_t i = 0; i < 4; ++i)
        tail[12 + i] = static_cast<char>((records.size() >> (8 * i)) & 0xFF);
    writeFile(path, bytes.substr(0, directory) + records + tail);
}

int runProgram(const std::vector<std::string>& arguments, const std::string& workingDirectory)
{
    // Holds pointers into arguments, which must contain at least the program's name.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the child's standard output; its error output still reaches the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_t pid = 0;
    // Searches PATH, and returns an error number instead of setting errno.
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, like one that could not be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> listTree(const std::string& root)
{
    std::vector<std::string> names;
    std::error_code ignored;
    // An error turns the iterator into the end iterator, so a missing root gives an empty list and
    // a later error a shorter one.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        names.push_back(it->path().lexically_relative(root).string());
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path)
{
    struct stat info { };
    // lstat looks at the link itself, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace mirabo::test
