#pragma once

#include "ShellTestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>

#include <functional>

namespace mirabo::testing {

// The real executable, as a user starts it, on the test's XDG folders.
class Launch {
public:
    // `changes` alters the environment the start is given; with it, what
    // the start writes to stderr is kept for the test.
    explicit Launch(const std::function<void(QProcessEnvironment&)>& changes = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (changes)
            changes(env);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(changes ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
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

} // namespace mirabo::testing
