#pragma once

#include <memory>
#include <string>

namespace mirabo::test {

// A fresh private folder under the system's temporary folder, removed with
// everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    // Under another folder, such as a memory file system that holds file
    // dates the disk's cannot.
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

// A fresh folder on the memory file system (/dev/shm) where the machine has
// one, else in the temporary folder: a file system other than the temporary
// folder's, which holds file dates the disk's cannot. A test that needs the
// other file system checks that it got it.
std::unique_ptr<TempDir> memoryTempDir();

// Small file helpers for fixtures.
void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);

} // namespace mirabo::test
