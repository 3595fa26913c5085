#pragma once

#include "platform/VolumePaths.h"

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirabo {

// Reports volumes as they are mounted under the mount bases. The kernel
// flags an open mountinfo file with POLLPRI whenever the mount table
// changes; the monitor's own thread waits for that, reads the table again
// and compares it with the last one. Single owner; the handler runs on the
// monitor's thread and must not destroy the monitor.
class MountMonitor {
public:
    // The mount point of a volume that has just appeared.
    using MountHandler = std::function<void(const std::string& mountPoint)>;

    explicit MountMonitor(MountHandler onMounted, std::vector<std::string> mountBases = VolumePaths::mountBases(),
        std::string mountInfoPath = "/proc/self/mountinfo");
    ~MountMonitor();
    MountMonitor(const MountMonitor&) = delete;
    MountMonitor& operator=(const MountMonitor&) = delete;

    // Handles the text, on the monitor's thread, as if the mount table had
    // just changed to it; returns once it is compared and reported. Lets
    // tests mount volumes that this machine does not have.
    void injectMountTable(std::string mountInfoText);

    // Mount points under a base that are in `after` but not in `before`, in
    // the order of `after`.
    static std::vector<std::string> newMountPoints(const std::vector<VolumePaths::Mount>& before,
        const std::vector<VolumePaths::Mount>& after, const std::vector<std::string>& mountBases);

private:
    struct Injection {
        std::string text;
        std::promise<void> done;
    };

    void run();
    std::string readTable() const;
    void compareWith(const std::string& text);

    MountHandler m_onMounted;
    std::vector<std::string> m_bases;
    int m_mountInfo = -1;
    int m_wake = -1;
    // Used only on the monitor's thread once it runs.
    std::vector<VolumePaths::Mount> m_mounts;

    std::mutex m_mutex;
    std::deque<Injection> m_injections;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace mirabo
