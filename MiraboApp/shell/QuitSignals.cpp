/*
 * Carries SIGTERM and SIGINT from the handler into the event loop through a non-blocking pipe. The
 * constructor publishes the write end before installing the handler, which writes the signal
 * number as one byte; the notifier on the read end then runs drain(), which emits quitRequested.
 * The destructor restores the old dispositions before it closes the pipe.
 */
#include "QuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace mirabo {

namespace {

// The one thing a signal handler may reach is process-wide by nature; it
// holds only the write end of the pipe of the live QuitSignals.
std::atomic<int> handlerWriteFd { -1 };

constexpr std::array<int, 2> handledSignals { SIGTERM, SIGINT };

extern "C" void forwardSignal(int signalNumber)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int savedErrno = errno;
    const int fd = handlerWriteFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readFd = fds[0];
    m_writeFd = fds[1];
    int expected = -1;
    // A second live instance stops here with m_installed false, so its destructor leaves the first
    // one's handlers alone.
    if (!handlerWriteFd.compare_exchange_strong(expected, m_writeFd))
        return;

    m_notifier = std::make_unique<QSocketNotifier>(m_readFd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::drain);

    struct sigaction action { };
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        ::sigaction(handledSignals[i], &action, &m_previous[i]);
    }
    m_installed = true;
}

QuitSignals::~QuitSignals()
{
    if (m_installed) {
        for (std::size_t i = 0; i < handledSignals.size(); ++i) {
            ::sigaction(handledSignals[i], &m_previous[i], nullptr);
        }
        handlerWriteFd.store(-1);
    }
    m_notifier.reset();
    if (m_readFd >= 0)
        ::close(m_readFd);
    if (m_writeFd >= 0)
        ::close(m_writeFd);
}

void QuitSignals::drain()
{
    unsigned char byte = 0;
    int last = 0;
    // Signals that pile up give one emit with the newest: 15 then 2 emits 2. An empty pipe fails
    // the read at once and ends the loop.
    while (::read(m_readFd, &byte, 1) == 1)
        last = byte;
    if (last != 0)
        emit quitRequested(last);
}

} // namespace mirabo
