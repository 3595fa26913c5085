/*
 * Keeps the last parsed mount table and, whenever the kernel signals a change, reads the table
 * again and hands mount points that are new under a base to the handler. One thread polls the
 * mountinfo descriptor and an eventfd; the eventfd wakes it for injected tables and for stopping.
 * Both real and injected text go through the same comparison, so each becomes the baseline for the
 * next. The mutex guards only the injection queue and the stop flag.
 */
#include "watching/MountMonitor.h"

#include "watching/PathPrefix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace mirabo {

MountMonitor::MountMonitor(MountHandler onMounted, std::vector<std::string> mountBases, std::string mountInfoPath)
    : m_onMounted(std::move(onMounted))
    , m_bases(std::move(mountBases))
    , m_mountInfo(open(mountInfoPath.c_str(), O_RDONLY | O_CLOEXEC))
    , m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // The baseline is read before the thread starts, so volumes already mounted are not reported
    // and m_mounts needs no lock.
    m_mounts = VolumePaths::parseMountInfo(readTable());
    m_thread = std::thread([this] { run(); });
}

MountMonitor::~MountMonitor()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_wake, &one, sizeof one);
    m_thread.join();
    // The thread can end early when poll fails; fulfilling what is left in the queue releases
    // callers still waiting in injectMountTable.
    for (auto& injection : m_injections)
        injection.done.set_value();
    if (m_mountInfo >= 0)
        close(m_mountInfo);
    if (m_wake >= 0)
        close(m_wake);
}

void MountMonitor::injectMountTable(std::string mountInfoText)
{
    Injection injection { std::move(mountInfoText), {} };
    auto done = injection.done.get_future();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_injections.push_back(std::move(injection));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_wake, &one, sizeof one);
    done.wait();
}

std::vector<std::string> MountMonitor::newMountPoints(const std::vector<VolumePaths::Mount>& before,
    const std::vector<VolumePaths::Mount>& after, const std::vector<std::string>& mountBases)
{
    std::vector<std::string> fresh;
    for (const auto& mount : after) {
        // The base itself does not count: with base "/media", "/media/usb" qualifies but "/media"
        // does not.
        const bool underBase = std::any_of(mountBases.begin(), mountBases.end(),
            [&](const std::string& base) { return mount.mountPoint != base && isSameOrBelow(mount.mountPoint, base); });
        const bool known = std::any_of(before.begin(), before.end(),
            [&](const VolumePaths::Mount& old) { return old.mountPoint == mount.mountPoint; });
        if (underBase && !known && std::find(fresh.begin(), fresh.end(), mount.mountPoint) == fresh.end())
            fresh.push_back(mount.mountPoint);
    }
    return fresh;
}

std::string MountMonitor::readTable() const
{
    if (m_mountInfo < 0)
        return {};
    // mountinfo is generated anew on each read from the start.
    std::string text;
    std::array<char, 16384> buffer;
    off_t offset = 0;
    for (;;) {
        const auto length = pread(m_mountInfo, buffer.data(), buffer.size(), offset);
        // An interrupted read is repeated at the same offset; end of file or another error ends
        // the loop with the text gathered so far.
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(length));
        offset += length;
    }
    return text;
}

void MountMonitor::compareWith(const std::string& text)
{
    auto mounts = VolumePaths::parseMountInfo(text);
    const auto fresh = newMountPoints(m_mounts, mounts, m_bases);
    // Replaced even when nothing is fresh: an unmounted volume thus leaves the baseline, and
    // mounting it again is reported.
    m_mounts = std::move(mounts);
    for (const auto& mountPoint : fresh) {
        if (m_onMounted)
            m_onMounted(mountPoint);
    }
}

void MountMonitor::run()
{
    for (;;) {
        // poll ignores a negative descriptor, so without a mountinfo file injections and stopping
        // still work.
        std::array<pollfd, 2> fds { { { m_mountInfo, POLLPRI, 0 }, { m_wake, POLLIN, 0 } } };
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A table change shows as POLLPRI together with POLLERR.
        if (fds[0].revents & (POLLPRI | POLLERR))
            compareWith(readTable());
        if (!(fds[1].revents & POLLIN))
            continue;
        std::uint64_t count;
        [[maybe_unused]] const auto drained = read(m_wake, &count, sizeof count);
        std::deque<Injection> injections;
        bool stopping;
        {
            // Several wakes can merge into one eventfd count, so the whole queue is taken at once,
            // and the handler later runs without the lock.
            std::lock_guard lock(m_mutex);
            injections.swap(m_injections);
            stopping = m_stopping;
        }
        for (auto& injection : injections) {
            compareWith(injection.text);
            injection.done.set_value();
        }
        if (stopping)
            return;
    }
}

} // namespace mirabo
