#pragma once

#include "QtApplication.h"
#include "model/AppModel.h"
#include "support/WorkProgress.h"

#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mirabo::testing {

// Runs the event loop until `condition` holds or `timeoutMs` passes; says
// whether it held. (QTRY_* report to QTest, which GoogleTest does not see.)
template <typename Condition> bool waitFor(Condition condition, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Runs the event loop until `condition` holds, for as long as the work it
// waits on goes on: other programs, or this one's other threads, which a busy
// machine slows many times over (support/WorkProgress.h). For what another
// program does, such as a start of the real executable; a fixed deadline
// there fails a test that is merely slow.
// `folders` adds the processes that work in them (test::processorTimeOfTheWork).
template <typename Condition> bool waitForWork(Condition condition, const std::vector<std::string>& folders = {})
{
    return test::waitWhileProgressing(
        [&] { return waitFor(condition, 20); }, [&] { return test::processorTimeOfTheWork(folders); });
}

// Waits for `process` to end while it, or the work above, goes on. The
// event loop runs meanwhile: the process may be waiting for this one.
inline bool waitForEnd(QProcess& process, const std::vector<std::string>& folders = {})
{
    return waitForWork([&] { return process.state() == QProcess::NotRunning; }, folders);
}

// Sets an environment variable for the life of the object and puts back what
// was there before.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Temporary XDG data, config and runtime folders, so that nothing a test does
// reaches the user's own.
class TemporaryXdg {
public:
    TemporaryXdg()
        : m_data("XDG_DATA_HOME", dir("data"))
        , m_config("XDG_CONFIG_HOME", dir("config"))
        , m_runtime("XDG_RUNTIME_DIR", dir("runtime"))
    {
    }

    QString root() const { return m_root.path(); }
    QString data() const { return m_root.path() + QStringLiteral("/data"); }
    QString config() const { return m_root.path() + QStringLiteral("/config"); }
    QString runtime() const { return m_root.path() + QStringLiteral("/runtime"); }

private:
    QByteArray dir(const char* name)
    {
        const QString path = m_root.path() + u'/' + QLatin1String(name);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return QFile::encodeName(path);
    }

    QTemporaryDir m_root;
    ScopedEnv m_data;
    ScopedEnv m_config;
    ScopedEnv m_runtime;
};

// The rule of the shell tests: text files of the folder move to
// `destination`.
inline Rule moveTextRule(const std::string& folderId, const QString& destination)
{
    Rule rule;
    rule.id = "R-" + folderId;
    rule.folderId = folderId;
    rule.name = "Text files";
    Condition condition;
    condition.id = "C-" + folderId;
    condition.kind = ConditionKind::extension_;
    condition.op = Operator::is;
    condition.value = "txt";
    rule.conditions.push_back(condition);
    Action action;
    action.id = "A-" + folderId;
    action.kind = ActionKind::moveToFolder;
    action.params = JSONValue::parse("{\"destination\":\"" + QFile::encodeName(destination).toStdString() + "\"}");
    rule.actions.push_back(action);
    return rule;
}

// The same for the model's first folder.
inline Rule moveTextRule(const AppModel& model, const QString& destination)
{
    return moveTextRule(model.folders().front().id, destination);
}

// Whether a running instance answers on `name` (SingleInstance::serverName).
inline bool instanceAnswersOn(const QString& name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    return socket.waitForConnected(200);
}

} // namespace mirabo::testing
