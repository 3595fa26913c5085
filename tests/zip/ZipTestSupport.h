#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirabo::test {

// One entry of an archive built by a test. Names are stored exactly as
// given, hostile ones included.
struct TestEntry {
    enum class Kind { file, directory, symlink };
    std::string name;
    std::string data {}; // a file's contents, or a link's target
    Kind kind = Kind::file;
    std::optional<uint32_t> mode {}; // Unix permission bits to store
    bool stored = false; // no compression, so the data can be found in the file
};

TestEntry fileEntry(std::string name, std::string data);
TestEntry folderEntry(std::string name);
TestEntry linkEntry(std::string name, std::string target);

// Writes an archive with libzip.
void buildArchive(const std::string& path, const std::vector<TestEntry>& entries);

// An archive with the one stored entry "note.txt", whose text
// "checksum guards this X byte" has its "X" flipped to "Y" in the file, so
// that only the checksum can tell.
void buildDamagedArchive(const std::string& path);

// Rewrites the declared uncompressed size of every central directory
// record, to fake what an attacker can put there.
void patchDeclaredSizes(const std::string& path, uint32_t size);

// Makes every entry of a one-entry archive `count` times over: the copies
// of its central directory record keep its name length, its offset and so
// its stored data, as an overlapping-entry bomb does. The one entry's name
// must end in at least four digits, which each copy numbers anew.
void repeatOnlyEntry(const std::string& path, int count);

// Runs a program with an argument vector and returns its exit status.
int runProgram(const std::vector<std::string>& arguments, const std::string& workingDirectory = {});

// The names of the items directly inside a folder, sorted.
std::vector<std::string> listFolder(const std::string& path);

// Every path below `root`, relative to it, sorted; links are not followed.
std::vector<std::string> listTree(const std::string& root);

bool exists(const std::string& path);

} // namespace mirabo::test
