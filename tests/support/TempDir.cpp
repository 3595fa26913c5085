/*
 * Makes the tests' scratch folders, removes them, and reads and writes whole fixture files. The
 * default constructor and memoryTempDir only choose a base folder; the other constructor makes a
 * uniquely named folder there, and the destructor hands it to removeTree.
 */
#include "support/TempDir.h"

#include "support/RunFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace mirabo::test {

namespace {

std::string systemTemporaryFolder()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return base && *base ? base : "/tmp";
}

} // namespace

TempDir::TempDir()
    : TempDir(systemTemporaryFolder())
{
}

TempDir::TempDir(const std::string& base)
{
    std::string pattern = base + "/mirabo-test-XXXXXX";
    // mkdtemp writes the name it chose over the six X's, so it needs a writable copy that ends in
    // a null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TempDir::~TempDir()
{
    removeTree(m_path);
}

std::unique_ptr<TempDir> memoryTempDir()
{
    const std::string memory = memoryFolderOfTheRun();
    return memory.empty() ? std::make_unique<TempDir>() : std::make_unique<TempDir>(memory);
}

void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out << contents;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

} // namespace mirabo::test
