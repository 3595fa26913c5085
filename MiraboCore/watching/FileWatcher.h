#pragma once

#include "platform/Executor.h"
#include "platform/WriteActivityTracker.h"
#include "watching/FileWatcherEvent.h"
#include "watching/WriteActivityRecorder.h"

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace mirabo {

class EventCoalescer;
class InotifyWatchTree;
struct WatchOutput;

struct FileWatcherOptions {
    // After the first event of a burst, later events are gathered this long
    // and handed over together.
    std::chrono::milliseconds latency { 300 };
    // Where the handlers run. Null: the watcher's own serial executor. A
    // given executor must be serial and outlive the watcher.
    Executor* deliveryExecutor = nullptr;
};

// Watches a set of root folders, recursively, with inotify, and reports items
// that arrive (created or moved in) and subtrees to rescan (after lost
// events). Names of system files, placeholders and partial downloads, and
// everything inside folders with such names, are never reported or watched.
//
// One reader thread drains the inotify descriptor and keeps the watches in
// step; the handlers run on the delivery executor, never on the reader, so a
// slow handler cannot make the kernel queue overflow. Single owner, which
// must not destroy it from inside one of its handlers.
class FileWatcher {
public:
    using EventHandler = std::function<void(const FileWatcherEvent&)>;
    // Receives a message for the user when watching fails (no inotify
    // instance, the watch limit reached, a folder that cannot be read).
    using ErrorHandler = std::function<void(const std::string& message)>;
    // Receives a file whose writer closed it after writing. Unlike arrivals,
    // these are handed over at once, never gathered into a burst: a file's
    // settle interval can count from its writer's close.
    using WriterClosedHandler = std::function<void(const std::string& path)>;
    // Receives a root whose folder went missing (present false), or is there
    // again and watched (present true). What came with a folder that is back
    // was not seen arriving.
    using RootPresenceHandler = std::function<void(const std::string& root, bool present)>;

    explicit FileWatcher(EventHandler onEvent, FileWatcherOptions options = {});
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    void replaceHandler(EventHandler onEvent);
    void setErrorHandler(ErrorHandler onError);
    void setWriterClosedHandler(WriterClosedHandler onWriterClosed);
    void setRootPresenceHandler(RootPresenceHandler onRootPresence);

    // Start and stop watching one root; the other roots are not disturbed.
    // Both return once the watches are in place or gone, so that an item
    // created after add() returns is reported. Callable from any thread but
    // the delivery executor's when that is where errors are delivered.
    void add(const std::string& root);
    void remove(const std::string& root);

    // A root whose folder is missing is watched again by itself as soon as
    // its path leads to a folder once more: the nearest existing folder above
    // it is watched for that. A disk mounted there is not seen that way;
    // recheckRoots() looks at every root again, and returns once it has.
    void recheckRoots();
    // The roots whose folder is missing now. Callable from any thread.
    std::set<std::string> missingRoots() const;

    // Who is still writing which file, fed by the same kernel records.
    const WriteActivityTracker& writeActivity() const { return m_activity; }

    // Handles the bytes as if they had been read from the inotify descriptor,
    // on the reader thread, and returns once they are handled. Lets tests
    // provoke what the kernel does rarely, such as a queue overflow.
    void injectKernelEvents(std::string bytes);

private:
    struct Command {
        std::function<void(WatchOutput&)> work;
        std::promise<void> done;
        bool stops = false;
    };
    class Descriptor {
    public:
        explicit Descriptor(int fd = -1)
            : m_fd(fd)
        {
        }
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int get() const { return m_fd; }

    private:
        int m_fd;
    };

    void runOnReader(std::function<void(WatchOutput&)> work);
    void readerLoop();
    void releaseWaitingCommands();
    void readAvailable();
    void readParents(WatchOutput& out);
    void publish(WatchOutput& out);
    void reportSetupFailure();
    void deliver(const std::vector<FileWatcherEvent>& events);

    std::mutex m_handlerMutex;
    EventHandler m_onEvent;
    ErrorHandler m_onError;
    WriterClosedHandler m_onWriterClosed;
    RootPresenceHandler m_onRootPresence;

    WriteActivityRecorder m_activity;
    std::unique_ptr<SerialExecutor> m_ownExecutor;
    Executor& m_delivery;
    // Used only on the delivery executor.
    std::unique_ptr<EventCoalescer> m_coalescer;

    Descriptor m_inotify;
    int m_setupError;
    Descriptor m_wake;
    // A second instance for the folders above missing roots, so that their
    // watches never share a descriptor, or a mask, with the tree's own.
    Descriptor m_parents;
    // Used only on the reader thread once it runs.
    std::unique_ptr<InotifyWatchTree> m_tree;

    mutable std::mutex m_missingMutex;
    std::set<std::string> m_missingRoots;

    std::mutex m_commandMutex;
    std::deque<Command> m_commands;
    bool m_readerGone = false;
    std::thread m_reader;
    TaskGroup m_deliveries;
};

} // namespace mirabo
