#include "support/RunFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace mirabo::test {
namespace {

// Name the folders of the run to the programs the tests start.
constexpr const char* runVariable = "MIRABO_TEST_RUN_FOLDER";
constexpr const char* memoryVariable = "MIRABO_TEST_MEMORY_FOLDER";

// Without folders of its own the run would write into the user's; it stops
// before any test runs.
[[noreturn]] void cannot(const std::string& doing)
{
    std::fprintf(stderr, "test run: cannot %s: %s\n", doing.c_str(), std::strerror(errno));
    std::exit(2);
}

std::string made(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        cannot("make " + path);
    // Whatever the umask took away.
    if (::chmod(path.c_str(), mode) != 0)
        cannot("set the permissions of " + path);
    return path;
}

void point(const char* variable, const std::string& value)
{
    if (::setenv(variable, value.c_str(), 1) != 0)
        cannot(std::string("set ") + variable);
}

// Waits, in a process of its own, for this program to end, and then removes
// `folders`. The end of a pipe that only this program holds closes when it
// ends, also when it is killed. The waiting process is no child of the
// program's (tests that wait for their own children never meet it), and is
// in a session of its own, so that what ends the program's group does not
// end it first.
void removeWhenTheProgramEnds(const std::vector<std::string>& folders)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        cannot("make a pipe");
    const pid_t middle = ::fork();
    if (middle < 0)
        cannot("start the process that removes " + folders.front());
    if (middle == 0) {
        if (::fork() != 0)
            ::_exit(0);
        ::close(ends[1]);
        ::setsid();
        // It keeps standard error, to say what it could not remove; a
        // runner that reads the program's output waits for it to finish.
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(nothing, STDOUT_FILENO);
        for (char byte = 0;;) {
            const ssize_t got = ::read(ends[0], &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR))
                break;
        }
        for (const auto& folder : folders)
            removeTree(folder);
        ::_exit(0);
    }
    ::close(ends[0]);
    ::waitpid(middle, nullptr, 0);
    // ends[1] stays open for the life of the program, on purpose.
}

} // namespace

void enterFolderOfTheRun()
{
    if (const char* inherited = std::getenv(runVariable); inherited != nullptr && *inherited != '\0') {
        std::error_code missing;
        if (std::filesystem::is_directory(inherited, missing))
            return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/mirabo-tests-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        cannot("make a folder in " + pattern);
    const std::string run = pattern;
    // Tests that need a second file system, or file dates the disk cannot
    // hold, use the memory one.
    std::string memory = "/dev/shm/mirabo-tests-XXXXXX";
    if (::access("/dev/shm", W_OK) != 0 || ::mkdtemp(memory.data()) == nullptr)
        memory.clear();
    removeWhenTheProgramEnds(memory.empty() ? std::vector { run } : std::vector { run, memory });
    if (!memory.empty()) {
        made(memory, 0755);
        point(memoryVariable, memory);
    }
    // Others may go through it, as through /tmp, for the tests that act as
    // another user in a folder they open to them; the home and the runtime
    // folder inside are the user's alone, as a real user's are. Unlike /tmp
    // the temporary folder is closed to others' writing: a data folder below
    // a folder others may write in is refused, unless that folder is root's
    // and sticky, and the tests do not always run as root.
    made(run, 0755);
    const std::string home = made(run + "/home", 0700);
    made(home + "/.local", 0700);
    point("HOME", home);
    point("XDG_DATA_HOME", made(home + "/.local/share", 0700));
    point("XDG_STATE_HOME", made(home + "/.local/state", 0700));
    point("XDG_CONFIG_HOME", made(home + "/.config", 0700));
    point("XDG_CACHE_HOME", made(home + "/.cache", 0700));
    point("XDG_RUNTIME_DIR", made(run + "/runtime", 0700));
    point("TMPDIR", made(run + "/tmp", 0755));
    point(runVariable, run);
    // Nor does a test reach the user's desktop or session bus: those that
    // need one start their own.
    for (const char* desktop : { "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS" })
        ::unsetenv(desktop);
}

std::string memoryFolderOfTheRun()
{
    const char* memory = std::getenv(memoryVariable);
    return memory != nullptr ? memory : "";
}

void removeTree(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Tests leave read-only folders behind; a folder must be writable to be
    // emptied. Links are not followed.
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    std::error_code error;
    fs::remove_all(folder, error);
    if (error)
        std::fprintf(stderr, "test run: cannot remove %s: %s\n", folder.c_str(), error.message().c_str());
}

} // namespace mirabo::test
