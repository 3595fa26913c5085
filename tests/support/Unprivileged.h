#pragma once

#include "platform/UniqueFd.h"
#include "support/OwnThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace mirabo::test {

// Runs `body` on a thread of its own that has given up the capabilities
// that let root write into read-only folders, so that permission bits mean
// to the test what they mean to an ordinary user. Capabilities belong to a
// thread in Linux, so the rest of the test program keeps them.
template <typename Body> void runAsOrdinaryUser(Body&& body)
{
    onThreadOfItsOwn([&] {
        if (::geteuid() == 0) {
            __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
            __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
            ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
            for (const int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER }) {
                const auto bit = 1u << (capability % 32);
                data[capability / 32].effective &= ~bit;
                data[capability / 32].permitted &= ~bit;
            }
            ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        }
        body();
    });
}

// A process of another user (nobody) that takes whatever it can of where a
// program of ours would answer: a name in the abstract namespace, a folder
// at a path with a listening socket and a held lock file inside, and
// another lock file where one is named. It keeps them until the object
// goes, and counts the connections made to its sockets. Only root can
// start it.
class AnotherUsersProcess {
public:
    static constexpr uid_t user = 65534;

    // What it got.
    struct Holds {
        bool name = false;
        bool folder = false; // made the folder, as its own
        bool socket = false;
        bool lock = false;
        bool otherLock = false;
    };

    AnotherUsersProcess(const std::string& abstractName, const std::string& folder, const std::string& otherLock = {})
    {
        // Everything the child needs is made here: after fork it makes
        // system calls only.
        sockaddr_un name {};
        name.sun_family = AF_UNIX;
        const std::size_t nameLength = std::min(abstractName.size(), sizeof name.sun_path - 1);
        std::memcpy(name.sun_path + 1, abstractName.data(), nameLength);
        const auto nameSize = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nameLength);
        sockaddr_un socketPath {};
        socketPath.sun_family = AF_UNIX;
        const std::string socketFile = folder + "/socket";
        std::strncpy(socketPath.sun_path, socketFile.c_str(), sizeof socketPath.sun_path - 1);
        const std::string lockFile = folder + "/lock";

        int ready[2];
        int asked[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(asked, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            unsigned char got = 0;
            if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, user, user, user) != 0
                || ::syscall(SYS_setresuid, user, user, user) != 0)
                ::_exit(1);
            const int named = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::bind(named, reinterpret_cast<const sockaddr*>(&name), nameSize) == 0 && ::listen(named, 8) == 0)
                got |= 1;
            if (::mkdir(folder.c_str(), 0777) == 0)
                got |= 2;
            const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::bind(listening, reinterpret_cast<const sockaddr*>(&socketPath), sizeof socketPath) == 0
                && ::listen(listening, 8) == 0)
                got |= 4;
            const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0)
                got |= 8;
            if (!otherLock.empty()) {
                const int held = ::open(otherLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                if (held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0)
                    got |= 16;
            }
            [[maybe_unused]] const auto written = ::write(ready[1], &got, 1);
            // Only a socket that listens is watched: one that does not
            // reports a hang-up at every poll.
            const int servers[] = { (got & 1) != 0 ? named : -1, (got & 4) != 0 ? listening : -1 };
            // Each question is answered with the number of connections made
            // so far. A connection is queued on the listening socket when the
            // connecting call returns, so all those made before the question
            // are counted.
            int connections = 0;
            for (;;) {
                pollfd watched[] = { { asked[0], POLLIN, 0 }, { servers[0], POLLIN, 0 }, { servers[1], POLLIN, 0 } };
                if (::poll(watched, 3, -1) < 0)
                    continue;
                for (const int server : servers) {
                    while (server >= 0) {
                        const int connection = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
                        if (connection < 0)
                            break;
                        ++connections;
                        ::close(connection);
                    }
                }
                if ((watched[0].revents & (POLLIN | POLLHUP)) != 0) {
                    char question = 0;
                    // The test has gone.
                    if (::read(asked[0], &question, 1) != 1)
                        ::_exit(0);
                    [[maybe_unused]] const auto answered = ::write(ready[1], &connections, sizeof connections);
                }
            }
        }
        ::close(ready[1]);
        ::close(asked[0]);
        m_answers = UniqueFd(ready[0]);
        m_questions = UniqueFd(asked[1]);
        unsigned char got = 0;
        if (m_pid > 0 && ::read(m_answers.get(), &got, 1) == 1)
            m_holds = Holds { (got & 1) != 0, (got & 2) != 0, (got & 4) != 0, (got & 8) != 0, (got & 16) != 0 };
    }
    ~AnotherUsersProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    AnotherUsersProcess(const AnotherUsersProcess&) = delete;
    AnotherUsersProcess& operator=(const AnotherUsersProcess&) = delete;

    bool running() const { return m_pid > 0; }
    Holds holds() const { return m_holds; }

    // How many connections were made to its sockets; -1 when it cannot say.
    int connectionsTaken() const
    {
        int connections = -1;
        const char question = '?';
        if (::write(m_questions.get(), &question, 1) != 1
            || ::read(m_answers.get(), &connections, sizeof connections) != static_cast<ssize_t>(sizeof connections))
            return -1;
        return connections;
    }

private:
    pid_t m_pid = -1;
    Holds m_holds;
    UniqueFd m_answers;
    UniqueFd m_questions;
};

// A process of another user (nobody) that opens `path` for reading, as
// anyone may open a file left readable to all, and holds a shared flock on
// it until the object goes. Only root can start it.
class AnotherUsersSharedLock {
public:
    explicit AnotherUsersSharedLock(const std::string& path)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const uid_t user = AnotherUsersProcess::user;
            char held = 0;
            if (::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, user, user, user) == 0
                && ::syscall(SYS_setresuid, user, user, user) == 0) {
                const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                held = file >= 0 && ::flock(file, LOCK_SH | LOCK_NB) == 0 ? 1 : 0;
            }
            [[maybe_unused]] const auto written = ::write(ready[1], &held, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~AnotherUsersSharedLock()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    AnotherUsersSharedLock(const AnotherUsersSharedLock&) = delete;
    AnotherUsersSharedLock& operator=(const AnotherUsersSharedLock&) = delete;

    bool held() const { return m_held; }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

} // namespace mirabo::test
