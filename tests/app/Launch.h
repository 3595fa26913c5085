#pragma once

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

private:
    QProcess m_process;
};

} // namespace mirabo::testing
