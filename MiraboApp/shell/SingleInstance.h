#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>

namespace mirabo {

// One running Mirabo per data folder: two would watch the same folders and act
// on every file twice. The first start holds a lock file and answers on a
// local socket; a later start asks it to open its window and leaves. The
// store's own lock (taken when it opens) is what makes sure of it; this is
// what turns a second start into a hand-over instead of a refusal.
//
// Both are named from a hash of the user and of the data folder as the file
// system knows it, symbolic links resolved. The socket is in the abstract
// namespace, so a start without XDG_RUNTIME_DIR, or through a link to the
// folder, still finds the running instance; both ends check that the other
// is a process of the same user. The lock file lives in the user's runtime
// folder, never in the data folder itself: anything there would stop the
// one-time move of a legacy data folder. The folder must be the user's own
// and closed to everyone else. The lock is an flock on the file, which the
// kernel gives up however its holder ends: a lock file that nobody holds
// is free, whatever it contains, and never stands in the way.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        primary, // this process holds the lock and answers later starts
        answered, // another instance holds it and has opened its window
        noAnswer, // another instance holds it but did not answer in time
        failed, // the lock could not be taken or checked at all
    };

    static constexpr std::chrono::milliseconds answerLimit { 3000 };

    // $XDG_RUNTIME_DIR; without it, a folder in the user's cache folder
    // rather than a shared one with a predictable name.
    static QString defaultRuntimeFolder();

    SingleInstance(QString runtimeFolder, const QString& dataFolderPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands over to the instance that holds it. Blocks up
    // to `wait` while waiting for that instance's answer.
    Outcome start(std::chrono::milliseconds wait = answerLimit);
    // Stops answering and gives the lock up, for a start that cannot go on:
    // a later start then tries for itself.
    void release();

    QString lockPath() const { return m_lockPath; }
    // The socket's name in the abstract namespace.
    QString serverName() const { return m_serverName; }
    // What went wrong, for noAnswer and failed.
    QString errorString() const { return m_error; }

signals:
    // A later start asked for the main window.
    void openRequested();

private:
    enum class Lock { taken, held, failed };

    bool prepareRuntimeFolder();
    Lock takeLock();
    void releaseLock();
    bool listen();
    void acceptConnections();
    Outcome askRunningInstance(std::chrono::milliseconds wait);

    QString m_runtimeFolder;
    QString m_lockPath;
    QString m_serverName;
    QString m_error;
    int m_lockFd = -1;
    QLocalServer m_server;
};

} // namespace mirabo
