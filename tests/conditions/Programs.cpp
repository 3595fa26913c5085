/*
 * Runs helper programs for the tests and probes a folder for attribute support. Both ways of
 * running a program start with spawn, which connects the child's standard output to a pipe, and
 * end with reap, which collects its exit status. runProgram reads to the end of the output before
 * it reaps; BackgroundProgram keeps the process and the pipe until its destructor ends them.
 */
#include "Programs.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace mirabo::test {
namespace {

// Whoever receives this must close output and reap pid; both stay -1 when nothing was started.
struct Spawned {
    pid_t pid = -1;
    int output = -1;
};

Spawned spawn(const std::vector<std::string>& argv)
{
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 makes on standard
    // output lacks the flag and so survives.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write end is closed next: while it stayed open, a read would not see the end of
    // the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (error != 0) {
        ::close(pipeFds[0]);
        return {};
    }
    return { pid, pipeFds[0] };
}

int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal has no exit status and reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ProgramResult runProgram(const std::vector<std::string>& argv)
{
    const auto spawned = spawn(argv);
    if (spawned.pid < 0)
        return {};
    ProgramResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(spawned.output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.output.append(buffer, static_cast<size_t>(got));
    }
    ::close(spawned.output);
    // Reaping comes after the output is drained, since a child blocked on a full pipe would not
    // exit.
    result.exitCode = reap(spawned.pid);
    return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv)
{
    const auto spawned = spawn(argv);
    m_pid = spawned.pid;
    m_output = spawned.output;
}

BackgroundProgram::~BackgroundProgram()
{
    // The check matters because kill with -1 would signal every process this user may signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        reap(m_pid);
    }
    if (m_output >= 0)
        ::close(m_output);
}

std::string BackgroundProgram::readLine()
{
    std::string line;
    char c;
    while (m_output >= 0) {
        // One byte at a time, so nothing beyond the line feed is taken from the pipe.
        const ssize_t got = ::read(m_output, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            break;
        line += c;
    }
    return line;
}

bool supportsUserXattrs(const std::string& folder)
{
    const std::string probe = folder + "/.xattr-probe";
    const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    // Tries a real write on a probe file, because support depends on the mounted file system.
    const bool supported = ::setxattr(probe.c_str(), "user.mirabo.probe", "1", 1, 0) == 0;
    ::unlink(probe.c_str());
    return supported;
}

} // namespace mirabo::test
