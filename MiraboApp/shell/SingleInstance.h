#pragma once

#include "platform/OwnedFolders.h"
#include "platform/UniqueFd.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <vector>

namespace mirabo {

// One running Mirabo per data folder: two would watch the same folders and act
// on every file twice. The first start holds a lock file and answers on a
// local socket; a later start asks it to open its window and leaves. The
// store's own lock (taken when it opens) is what makes sure of it; this is
// what turns a second start into a hand-over instead of a refusal.
//
// The lock file lives in the user's runtime folder, named from a hash of the
// user and of the data folder as the file system knows it, symbolic links
// resolved; never in the data folder itself, which holds the store's files
// alone. The runtime folder must be the user's own; one left open to others
// is closed. The lock is an flock on the file, which the kernel gives up
// however its holder ends: a lock file that nobody holds is free, whatever
// it contains, and never stands in the way.
//
// The socket lives beside the data folder as named in its data home (the
// home's own links resolved, but not a link at the data folder's place, which
// may lead to the top of a disk in a folder of root's), in a hidden folder
// that only the user can enter, with a second lock that says who owns the
// socket. So a start without XDG_RUNTIME_DIR, or with another one, or through
// a link to the data home, still finds the running instance, and no other
// user can take the socket's place: a name in the abstract namespace could
// be bound first by anyone who worked it out. A data home of root's may not
// let the user make that folder; then it is in the runtime folder, named as
// the lock is. Both ends still check that the other is a process of the
// same user. Where that folder cannot be had (it is someone else's, or the
// file system holds no sockets), Mirabo starts all the same and only the
// hand-over is lost: the store's lock still keeps a second writer out.
//
// Nothing here checks the data folder: the start has done so before, and a
// start it refuses makes none of this. Every folder made here is 0700,
// whatever the umask.
//
// A lock file or socket that another user left in either folder while it was
// open is removed and made anew, never used (see OwnedFolders).
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        // This process holds the lock and answers later starts, unless
        // errorString() says why they cannot reach it.
        primary,
        answered, // another instance holds it and has opened its window
        noAnswer, // another instance holds it but did not answer in time
        failed, // the lock could not be taken or checked at all
    };

    static constexpr std::chrono::milliseconds answerLimit { 3000 };

    // $XDG_RUNTIME_DIR; without it, a folder in the user's cache folder
    // rather than a shared one with a predictable name. The folders above
    // that one, up to the cache, are checked as the data folder's are: one
    // that another user could change is never used, and the start is told
    // to set XDG_RUNTIME_DIR to a folder of the user's own.
    static QString defaultRuntimeFolder();

    SingleInstance(QString runtimeFolder, const QString& dataFolderPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands over to the instance that holds it. Blocks up
    // to `wait` while waiting for that instance's answer.
    Outcome start(std::chrono::milliseconds wait = answerLimit);
    // Stops answering and gives the lock up, for a start that cannot go on:
    // a later start then tries for itself.
    void release();
    // The same, and removes what start() made (folders, lock files, the
    // socket), for a start that is refused after all: it leaves nothing.
    // Folders above the runtime folder in the cache are left.
    void withdraw();

    QString lockPath() const { return m_lockPath; }
    // The folder that holds the socket and its lock, and the socket's path:
    // in the runtime folder, once start() has found the data home not the
    // user's.
    QString socketFolder() const { return m_socketFolder; }
    QString serverName() const { return m_serverName; }
    // What went wrong, for noAnswer and failed; for primary, why later
    // starts cannot reach this one (empty when they can).
    QString errorString() const { return m_error; }

signals:
    // A later start asked for the main window.
    void openRequested();

private:
    using Lock = OwnedFolders::LockState;

    bool openRuntimeFolder();
    void setSocketFolder(const QString& parent, const QByteArray& name);
    Lock takeLock(int runtimeFolder);
    void releaseLock();
    // Notes that `name` in `folder` was made by this start, for withdraw(),
    // which removes it with unlinkat's `removal` flags.
    void madeHere(int folder, const QByteArray& name, int removal);
    bool openSocketFolder();
    Lock takeSocketLock();
    void closeSocketFolder();
    // The socket reached through the folder checked and held open, so that
    // a folder put in its place later is never used, and so that the path
    // fits in a socket address however deep the data folder lies.
    QString socketAddress() const;
    bool listen();
    Outcome withoutAnswering();
    void acceptConnections();
    Outcome askRunningInstance(std::chrono::milliseconds wait);

    QString m_runtimeFolder;
    QByteArray m_lockName;
    QString m_lockPath;
    QString m_dataHome;
    QByteArray m_besideName; // the socket's folder in the data home
    QByteArray m_runtimeName; // the same in the runtime folder
    QString m_socketFolder;
    QString m_serverName;
    QString m_error;
    UniqueFd m_runtimeFolderFd;
    UniqueFd m_lockFd;
    UniqueFd m_socketFolderFd;
    UniqueFd m_socketLockFd;
    QLocalServer m_server;
    struct Made {
        UniqueFd folder;
        QByteArray name;
        int removal;
    };
    std::vector<Made> m_made;
};

} // namespace mirabo
