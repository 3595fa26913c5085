#include "platform/ChildProcess.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace mirabo {

namespace {

using Clock = std::chrono::steady_clock;

// Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

[[noreturn]] void throwErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

Pipe makePipe()
{
    std::array<int, 2> fds {};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0)
        throwErrno(errno, "pipe");
    Pipe pipe { UniqueFd(fds[0]), UniqueFd(fds[1]) };
    // Only our end is non-blocking; the child sees an ordinary pipe.
    ::fcntl(pipe.readEnd.get(), F_SETFL, ::fcntl(pipe.readEnd.get(), F_GETFL) | O_NONBLOCK);
    return pipe;
}

// The argument and environment arrays that posix_spawn wants, built before
// the spawn so that nothing is allocated in between.
class SpawnVectors {
public:
    explicit SpawnVectors(const ChildProcessOptions& options)
    {
        m_arguments.push_back(options.program);
        m_arguments.insert(m_arguments.end(), options.arguments.begin(), options.arguments.end());
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string_view variable(*entry);
            const auto name = variable.substr(0, variable.find('='));
            const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                [&](const auto& added) { return added.first == name; });
            if (!replaced)
                m_environment.emplace_back(variable);
        }
        for (const auto& [name, value] : options.environment)
            m_environment.push_back(name + "=" + value);
        for (auto& argument : m_arguments)
            m_argv.push_back(argument.data());
        m_argv.push_back(nullptr);
        for (auto& variable : m_environment)
            m_envp.push_back(variable.data());
        m_envp.push_back(nullptr);
    }

    char* const* argv() { return m_argv.data(); }
    char* const* envp() { return m_envp.data(); }

private:
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_environment;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

// Owns one of posix_spawn's opaque objects from init to destroy.
template <typename Object, int (*initialize)(Object*), int (*destroy)(Object*)> class SpawnObject {
public:
    SpawnObject() { initialize(&m_object); }
    ~SpawnObject() { destroy(&m_object); }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    Object* get() { return &m_object; }

private:
    Object m_object;
};

using FileActions
    = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// Everything a spawn needs, prepared in advance.
struct SpawnPlan {
    explicit SpawnPlan(const ChildProcessOptions& options)
        : vectors(options)
    {
    }
    SpawnVectors vectors;
    FileActions actions;
    SpawnAttributes attributes;
    bool searchPath = false;
};

void addOutput(FileActions& actions, ChildOutput mode, int target, const Pipe* pipe)
{
    if (mode == ChildOutput::capture && pipe)
        ::posix_spawn_file_actions_adddup2(actions.get(), pipe->writeEnd.get(), target);
    else if (mode != ChildOutput::inherit)
        ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
}

// `ownSession`: a new session (detached launches) rather than only a new
// process group (children we supervise).
std::unique_ptr<SpawnPlan> prepareSpawn(
    const ChildProcessOptions& options, const Pipe* output, const Pipe* errorOutput, bool ownSession)
{
    auto plan = std::make_unique<SpawnPlan>(options);
    plan->searchPath = options.program.find('/') == std::string::npos;
    auto* actions = plan->actions.get();
    if (options.input == ChildInput::nullDevice)
        ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    else if (options.input == ChildInput::closed)
        ::posix_spawn_file_actions_addclose(actions, STDIN_FILENO);
    addOutput(plan->actions, options.output, STDOUT_FILENO, output);
    addOutput(plan->actions, options.errorOutput, STDERR_FILENO, errorOutput);
    // Descriptors that other parts of the application opened without
    // O_CLOEXEC (a database, an inotify queue) must not reach user scripts.
    ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
    if (options.workingDirectory)
        ::posix_spawn_file_actions_addchdir_np(actions, options.workingDirectory->c_str());

    auto* attributes = plan->attributes.get();
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    flags |= ownSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setflags(attributes, flags);
    ::posix_spawnattr_setpgroup(attributes, 0);
    // Ignored signals survive exec: without this a child would inherit an
    // ignored SIGPIPE or SIGINT of ours and could not be stopped as planned.
    sigset_t signals;
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(attributes, &signals);
    ::sigfillset(&signals);
    ::sigdelset(&signals, SIGKILL);
    ::sigdelset(&signals, SIGSTOP);
    ::posix_spawnattr_setsigdefault(attributes, &signals);
    return plan;
}

// Returns 0 or the errno of a failed start (glibc reports exec failures).
int spawn(SpawnPlan& plan, pid_t& pid)
{
    auto* program = plan.vectors.argv()[0];
    return plan.searchPath ? ::posix_spawnp(
               &pid, program, plan.actions.get(), plan.attributes.get(), plan.vectors.argv(), plan.vectors.envp())
                           : ::posix_spawn(&pid, program, plan.actions.get(), plan.attributes.get(),
                               plan.vectors.argv(), plan.vectors.envp());
}

// Members of a process group that have not ended yet. Zombies are left out:
// they no longer run, and only their parent can remove them.
std::vector<pid_t> liveMembers(pid_t group)
{
    std::vector<pid_t> members;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return members;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        UniqueFd stat(::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
        if (!stat.valid())
            continue;
        std::array<char, 512> buffer {};
        const ssize_t size = ::read(stat.get(), buffer.data(), buffer.size() - 1);
        if (size <= 0)
            continue;
        // The command name in parentheses may itself hold spaces and ")".
        const std::string_view text(buffer.data(), static_cast<std::size_t>(size));
        const auto close = text.rfind(')');
        if (close == std::string_view::npos)
            continue;
        char state = 0;
        long parent = 0;
        long pgrp = 0;
        if (std::sscanf(buffer.data() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3)
            continue;
        if (pgrp == group && state != 'Z' && state != 'X')
            members.push_back(static_cast<pid_t>(pid));
    }
    return members;
}

int pollMilliseconds(std::optional<Clock::time_point> deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
}

// A child of ours in its own process group, reaped exactly once. If the
// caller leaves early (an exception), the group is killed and reaped here.
class SupervisedChild {
public:
    SupervisedChild(pid_t pid, UniqueFd pidfd)
        : m_pid(pid)
        , m_pidfd(std::move(pidfd))
    {
    }
    ~SupervisedChild()
    {
        if (!m_reaped) {
            ::kill(-m_pid, SIGKILL);
            reapBlocking();
        }
    }
    SupervisedChild(const SupervisedChild&) = delete;
    SupervisedChild& operator=(const SupervisedChild&) = delete;

    int pidfd() const { return m_pidfd.get(); }
    bool reaped() const { return m_reaped; }
    int status() const { return m_status; }

    // Reaps the child if it has ended.
    bool tryReap()
    {
        if (m_reaped)
            return true;
        pid_t done = 0;
        do
            done = ::waitpid(m_pid, &m_status, WNOHANG);
        while (done < 0 && errno == EINTR);
        m_reaped = done == m_pid || (done < 0 && errno == ECHILD);
        return m_reaped;
    }

    void reapBlocking()
    {
        while (!m_reaped) {
            const pid_t done = ::waitpid(m_pid, &m_status, 0);
            m_reaped = done == m_pid || (done < 0 && errno != EINTR);
        }
    }

    // Sends each signal to the whole group and waits up to its grace for the
    // group to end. A shell that traps SIGTERM, or a background job the
    // script started, must not outlive the time limit.
    void stopGroup(std::vector<StopStep> steps)
    {
        if (steps.empty() || steps.back().signal != SIGKILL)
            steps.push_back({ SIGKILL, std::chrono::milliseconds(1000) });
        for (const auto& step : steps) {
            if (groupEnded())
                break;
            ::kill(-m_pid, step.signal);
            waitForGroup(Clock::now() + step.grace);
        }
        reapBlocking();
        // Members that were handed to us (when this process is a subreaper)
        // are ours to reap as well.
        int ignored = 0;
        while (::waitpid(-m_pid, &ignored, WNOHANG) > 0) { }
    }

private:
    bool groupEnded() { return tryReap() && liveMembers(m_pid).empty(); }

    void waitForGroup(Clock::time_point deadline)
    {
        while (!groupEnded()) {
            // A pidfd becomes readable when its process ends, which lets us
            // wait for processes that are not our children.
            std::vector<UniqueFd> watched;
            std::vector<pollfd> fds;
            if (!m_reaped)
                fds.push_back({ m_pidfd.get(), POLLIN, 0 });
            for (pid_t member : liveMembers(m_pid)) {
                if (member == m_pid)
                    continue;
                UniqueFd fd(pidfdOpen(member));
                if (!fd.valid())
                    continue;
                fds.push_back({ fd.get(), POLLIN, 0 });
                watched.push_back(std::move(fd));
            }
            if (fds.empty())
                return;
            const int ready = ::poll(fds.data(), fds.size(), pollMilliseconds(deadline));
            if (ready == 0)
                return;
            if (ready < 0 && errno != EINTR)
                return;
        }
    }

    pid_t m_pid;
    UniqueFd m_pidfd;
    bool m_reaped = false;
    int m_status = 0;
};

struct Capture {
    UniqueFd fd;
    std::string* text = nullptr;
};

// Reads what is there without blocking. Returns false at end of stream.
bool drain(Capture& capture, std::size_t limit, bool& truncated)
{
    std::array<char, 16384> buffer {};
    while (true) {
        const ssize_t size = ::read(capture.fd.get(), buffer.data(), buffer.size());
        if (size > 0) {
            const std::size_t room = limit - std::min(limit, capture.text->size());
            const auto kept = std::min(room, static_cast<std::size_t>(size));
            capture.text->append(buffer.data(), kept);
            truncated = truncated || kept < static_cast<std::size_t>(size);
            continue;
        }
        if (size == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

void fillResult(ChildResult& result, int status)
{
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

} // namespace

ChildResult ChildProcess::run(const ChildProcessOptions& options)
{
    std::optional<Pipe> output;
    std::optional<Pipe> errorOutput;
    if (options.output == ChildOutput::capture)
        output = makePipe();
    if (options.errorOutput == ChildOutput::capture)
        errorOutput = makePipe();
    auto plan = prepareSpawn(options, output ? &*output : nullptr, errorOutput ? &*errorOutput : nullptr, false);

    pid_t pid = 0;
    if (const int error = spawn(*plan, pid); error != 0)
        throwErrno(error, options.program);
    UniqueFd pidfd(pidfdOpen(pid));
    if (!pidfd.valid()) {
        const int error = errno;
        ::kill(-pid, SIGKILL);
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
        throwErrno(error, "pidfd_open");
    }
    SupervisedChild child(pid, std::move(pidfd));
    const auto deadline
        = options.timeLimit ? std::optional<Clock::time_point>(Clock::now() + *options.timeLimit) : std::nullopt;

    ChildResult result;
    // Our copies of the write ends must go, or the pipes never reach EOF.
    std::vector<Capture> captures;
    if (output) {
        output->writeEnd.reset();
        captures.push_back({ std::move(output->readEnd), &result.standardOutput });
    }
    if (errorOutput) {
        errorOutput->writeEnd.reset();
        captures.push_back({ std::move(errorOutput->readEnd), &result.standardError });
    }

    while (!child.reaped()) {
        std::vector<pollfd> fds { { child.pidfd(), POLLIN, 0 } };
        for (const auto& capture : captures) {
            if (capture.fd.valid())
                fds.push_back({ capture.fd.get(), POLLIN, 0 });
        }
        const int ready = ::poll(fds.data(), fds.size(), pollMilliseconds(deadline));
        if (ready < 0 && errno != EINTR)
            throwErrno(errno, "poll");
        for (auto& capture : captures) {
            if (capture.fd.valid() && !drain(capture, options.outputLimit, result.outputTruncated))
                capture.fd.reset();
        }
        if (fds[0].revents != 0 && child.tryReap())
            break;
        if (deadline && Clock::now() >= *deadline) {
            result.timedOut = true;
            // Output after the time limit is of no use, and closing the pipes
            // unblocks a child stuck writing to a full one.
            captures.clear();
            child.stopGroup(options.stopSequence);
            break;
        }
    }
    // Whatever the child wrote before it ended is still in the pipes, even
    // when a background process of its own keeps them open.
    for (auto& capture : captures) {
        if (capture.fd.valid())
            drain(capture, options.outputLimit, result.outputTruncated);
    }
    fillResult(result, child.status());
    return result;
}

void ChildProcess::launchDetached(const ChildProcessOptions& options)
{
    auto plan = prepareSpawn(options, nullptr, nullptr, true);
    Pipe report = makePipe();
    // An intermediate child starts the program and exits at once, so the
    // program is handed to init and never becomes our zombie. The start's
    // errno comes back through the pipe. Everything was prepared before
    // fork: the intermediate only spawns, writes and exits.
    const pid_t intermediate = ::fork();
    if (intermediate < 0)
        throwErrno(errno, "fork");
    if (intermediate == 0) {
        pid_t pid = 0;
        const int error = spawn(*plan, pid);
        [[maybe_unused]] const auto written = ::write(report.writeEnd.get(), &error, sizeof error);
        ::_exit(0);
    }
    report.writeEnd.reset();
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) { }
    // The intermediate has been reaped, so its report is in the pipe or it
    // died before writing one.
    int error = 0;
    const ssize_t size = ::read(report.readEnd.get(), &error, sizeof error);
    if (size != static_cast<ssize_t>(sizeof error))
        throwErrno(ECHILD, options.program);
    if (error != 0)
        throwErrno(error, options.program);
}

} // namespace mirabo
