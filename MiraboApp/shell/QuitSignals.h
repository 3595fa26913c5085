#pragma once

#include <QObject>

#include <array>
#include <csignal>
#include <memory>

class QSocketNotifier;

namespace mirabo {

// Turns SIGTERM and SIGINT (logout, Ctrl+C in a terminal) into a Qt signal on
// the main thread, so that they take the same orderly way out as Quit: a run
// in progress stops at the next item and keeps the history of what it did.
//
// The handler only writes a byte to a pipe; everything else happens when the
// event loop reads it. Signal dispositions belong to the whole process, so
// only one instance may exist at a time; the previous dispositions come back
// when it is destroyed.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    bool isInstalled() const { return m_installed; }

signals:
    void quitRequested(int signalNumber);

private:
    void drain();

    int m_readFd = -1;
    int m_writeFd = -1;
    bool m_installed = false;
    std::array<struct sigaction, 2> m_previous {};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace mirabo
