#pragma once

#include "ShellTestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>

#include <functional>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mirabo::testing {

// The real executable, as a user starts it, on the test's XDG folders.
class Launch {
public:
    // `changes` alters the environment the start is given; with it, what
    // the start writes to stderr is kept for the test. `inChild` runs in the
    // started process just before Mirabo takes its place (system calls
    // only), as asUser() does.
    explicit Launch(
        const std::function<void(QProcessEnvironment&)>& changes = {}, const std::function<void()>& inChild = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (changes)
            changes(env);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(changes ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        if (inChild)
            m_process.setChildProcessModifier(inChild);
        m_process.start(QStringLiteral(MIRABO_EXECUTABLE), {});
    }
    ~Launch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    QProcess& process() { return m_process; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }

    // What the start has written to stderr so far (kept only with
    // `changes`), for a failure's message.
    const QByteArray& said()
    {
        m_said += m_process.readAllStandardError();
        return m_said;
    }
    // Whether the start writes `text` to stderr while it works.
    bool waitToSay(const QByteArray& text)
    {
        return waitForWork([&] { return said().contains(text); });
    }

private:
    QProcess m_process;
    QByteArray m_said;
};

// For Launch: the start runs as `user` (in the group of the same number),
// with `mask` as its umask. Only root may start it.
inline std::function<void()> asUser(uid_t user, mode_t mask = 022)
{
    return [user, mask] {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, user, user, user) != 0
            || ::syscall(SYS_setresuid, user, user, user) != 0)
            ::_exit(127);
        ::umask(mask);
    };
}

// For Launch: the start's home and XDG folders are those below `top`
// (home, data, config, cache and runtime), so that it finds nothing of the
// machine's user.
inline void livesIn(QProcessEnvironment& env, const QString& top)
{
    env.insert(QStringLiteral("HOME"), top + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), top + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), top + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), top + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), top + QStringLiteral("/runtime"));
}

} // namespace mirabo::testing
