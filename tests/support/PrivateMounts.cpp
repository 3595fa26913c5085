#include "support/PrivateMounts.h"

#include "platform/UniqueFd.h"
#include "support/OwnThread.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace mirabo::test {
namespace {

[[noreturn]] void fail(const std::string& doing, int error)
{
    throw std::runtime_error(doing + ": " + std::strerror(error));
}

} // namespace

std::optional<std::string> inPrivateMounts(const std::function<void()>& body)
{
    std::optional<std::string> refused;
    onThreadOfItsOwn([&] {
        // Also gives the thread its own root, working folder and umask,
        // which it shared with every other thread of the program.
        if (::unshare(CLONE_NEWNS) != 0) {
            refused = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        // Otherwise a mount made here could travel back to the machine's
        // namespace through a shared parent mount.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            refused = std::string("mounts cannot be made private: ") + std::strerror(errno);
            return;
        }
        body();
    });
    return refused;
}

namespace mounts {

void tmpfs(const std::string& folder, const std::string& options)
{
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        fail("mounting a memory file system at " + folder, errno);
}

void remountReadOnly(const std::string& folder)
{
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        fail("remounting " + folder + " read-only", errno);
}

void useUpInodes(const std::string& folder)
{
    for (int n = 0;; ++n) {
        const auto name = folder + "/inode-" + std::to_string(n);
        const UniqueFd file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.valid())
            continue;
        if (errno != ENOSPC)
            fail("making " + name, errno);
        return;
    }
}

void useUpSpace(const std::string& folder)
{
    const auto name = folder + "/space";
    const UniqueFd file(::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!file.valid())
        fail("making " + name, errno);
    // Ever smaller writes, down to a byte, fill the last page too.
    std::vector<char> bytes(1 << 16, 'x');
    for (size_t size = bytes.size(); size > 0;) {
        if (::write(file.get(), bytes.data(), size) >= 0)
            continue;
        if (errno != ENOSPC)
            fail("writing " + name, errno);
        size /= 2;
    }
}

} // namespace mounts

} // namespace mirabo::test
