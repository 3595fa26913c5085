#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace mirabo {

// One running Mirabo per data folder: two would watch the same folders and act
// on every file twice. The first start holds a lock file and listens on a
// local socket beside it; a later start asks it to open its window and leaves.
//
// Both live in the user's runtime folder, named from a hash of the data folder
// path, and never in the data folder itself: anything there would stop the
// one-time move of a legacy data folder. The folder must be the user's own
// and closed to everyone else: a folder another user could make first would
// let them keep Mirabo from starting or stand in for the running instance.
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
    QString serverPath() const { return m_serverPath; }
    // What went wrong, for noAnswer and failed.
    QString errorString() const { return m_error; }

signals:
    // A later start asked for the main window.
    void openRequested();

private:
    bool prepareRuntimeFolder();
    bool lockedByAnotherUsersEndedProcess();
    bool listen();
    void acceptConnections();
    Outcome askRunningInstance(std::chrono::milliseconds wait);

    QString m_runtimeFolder;
    QString m_lockPath;
    QString m_serverPath;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace mirabo
