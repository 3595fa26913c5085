/*
 * Watches folders on a reader thread and hands what it finds to handlers on a delivery executor.
 * The reader alone works on the watch tree once it runs: other threads queue a command, wake it
 * through an eventfd and wait until the command is done. Each pass of the reader gathers its
 * results in one WatchOutput, which publish() posts to the executor; file events then go through
 * the coalescer to deliver(), the other results straight to their handlers.
 */
#include "watching/FileWatcher.h"

#include "model/Paths.h"
#include "watching/EventCoalescer.h"
#include "watching/InotifyDecoder.h"
#include "watching/InotifyWatchTree.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace mirabo {
namespace {

// The two halves of a rename are queued by the kernel one right after the
// other; this only covers a read that falls between them.
constexpr auto moveGrace = std::chrono::milliseconds(50);

std::unique_ptr<SerialExecutor> ownExecutorUnless(Executor* given)
{
    return given ? nullptr : std::make_unique<SerialExecutor>();
}

} // namespace

FileWatcher::Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        close(m_fd);
}

// The setup error is taken from errno right after inotify_init1, before another call can overwrite
// it, so m_inotify must be declared before m_setupError. Likewise m_ownExecutor must come before
// m_delivery, which may refer to it.
FileWatcher::FileWatcher(EventHandler onEvent, FileWatcherOptions options)
    : m_onEvent(std::move(onEvent))
    , m_ownExecutor(ownExecutorUnless(options.deliveryExecutor))
    , m_delivery(options.deliveryExecutor ? *options.deliveryExecutor : *m_ownExecutor)
    , m_coalescer(std::make_unique<EventCoalescer>(
          m_delivery, options.latency, [this](const std::vector<FileWatcherEvent>& events) { deliver(events); }))
    , m_inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , m_setupError(m_inotify.get() < 0 ? errno : 0)
    , m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , m_parents(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_setupError == 0 && m_wake.get() < 0)
        m_setupError = errno;
    // Without a tree and a reader, the public methods must check m_setupError before they queue a
    // command, or they would use a null tree or wait forever.
    if (m_setupError != 0)
        return;
    // Without the second instance a missing root is looked for only when
    // asked (recheckRoots), which the mounting of a disk does.
    m_tree = std::make_unique<InotifyWatchTree>(m_inotify.get(), m_activity, moveGrace, m_parents.get());
    m_reader = std::thread([this] { readerLoop(); });
}

FileWatcher::~FileWatcher()
{
    // No reader was started when the setup failed, so there is nothing to stop.
    if (m_reader.joinable()) {
        Command stop;
        stop.stops = true;
        {
            std::lock_guard lock(m_commandMutex);
            m_commands.push_back(std::move(stop));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_wake.get(), &one, sizeof one);
        m_reader.join();
        // A handler still running may be calling add() or remove().
        releaseWaitingCommands();
    }
    // No delivery may start once the watcher is going; one under way on
    // another thread is waited for.
    m_deliveries.close();
    // Only the watcher's own executor is stopped; one given in the options is left running for its
    // owner.
    if (m_ownExecutor)
        m_ownExecutor->stop(PendingTasks::drop);
}

void FileWatcher::replaceHandler(EventHandler onEvent)
{
    // A delivery under way keeps the copy it took, so the old handler may still be called after
    // this returns. Events still gathering in the coalescer go to the new one.
    std::lock_guard lock(m_handlerMutex);
    m_onEvent = std::move(onEvent);
}

void FileWatcher::setErrorHandler(ErrorHandler onError)
{
    std::lock_guard lock(m_handlerMutex);
    m_onError = std::move(onError);
}

void FileWatcher::setWriterClosedHandler(WriterClosedHandler onWriterClosed)
{
    std::lock_guard lock(m_handlerMutex);
    m_onWriterClosed = std::move(onWriterClosed);
}

void FileWatcher::setRootPresenceHandler(RootPresenceHandler onRootPresence)
{
    std::lock_guard lock(m_handlerMutex);
    m_onRootPresence = std::move(onRootPresence);
}

void FileWatcher::recheckRoots()
{
    if (m_setupError != 0)
        return;
    runOnReader([this](WatchOutput& out) { m_tree->recheckRoots(out); });
}

std::set<std::string> FileWatcher::missingRoots() const
{
    // A copy of what the reader last stored, so asking does not wait for a pass of the reader.
    std::lock_guard lock(m_missingMutex);
    return m_missingRoots;
}

void FileWatcher::add(const std::string& root)
{
    if (m_setupError != 0) {
        reportSetupFailure();
        return;
    }
    // The path is standardized the same way in remove(), so that both name the root alike.
    runOnReader([this, path = paths::standardize(root)](WatchOutput& out) { m_tree->addRoot(path, out); });
}

void FileWatcher::remove(const std::string& root)
{
    if (m_setupError != 0)
        return;
    runOnReader([this, path = paths::standardize(root)](WatchOutput& out) { m_tree->removeRoot(path, out); });
}

void FileWatcher::injectKernelEvents(std::string bytes)
{
    if (m_setupError != 0)
        return;
    // Injected records join the same queue as those read from the kernel and are processed later
    // in the same pass.
    runOnReader([this, bytes = std::move(bytes)](
                    WatchOutput&) { m_tree->enqueue(decodeInotifyEvents(bytes), Executor::Clock::now()); });
}

// Blocks until the reader has run the work, so it must never be called on the reader thread, which
// would wait for itself. Handlers may call it, as they run on the delivery executor.
void FileWatcher::runOnReader(std::function<void(WatchOutput&)> work)
{
    Command command;
    command.work = std::move(work);
    auto done = command.done.get_future();
    {
        std::lock_guard lock(m_commandMutex);
        // Checked under the lock that releaseWaitingCommands() holds: a command is either queued
        // in time to be released or not queued at all, and nobody waits for a reader that has
        // ended.
        if (m_readerGone)
            return;
        m_commands.push_back(std::move(command));
    }
    // Written after the command is queued, so that the woken reader finds it.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_wake.get(), &one, sizeof one);
    done.wait();
}

void FileWatcher::releaseWaitingCommands()
{
    // Nobody will run the commands now; release whoever waits for one.
    std::lock_guard lock(m_commandMutex);
    m_readerGone = true;
    for (auto& command : m_commands)
        command.done.set_value();
    // This can run twice, after a failed poll and again in the destructor. Clearing the queue
    // keeps a promise from being set a second time, which would throw.
    m_commands.clear();
}

void FileWatcher::readerLoop()
{
    for (;;) {
        int timeout = -1;
        if (const auto deadline = m_tree->nextDeadline()) {
            // Rounded up, so that 0.4 ms left waits 1 ms instead of polling with 0 over and over
            // until the deadline. A deadline already past gives 0, as a negative timeout would
            // wait without end.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Executor::Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        // poll() ignores a negative descriptor, so a parents instance that could not be created
        // does no harm here.
        std::array<pollfd, 3> fds { { { m_inotify.get(), POLLIN, 0 }, { m_wake.get(), POLLIN, 0 },
            { m_parents.get(), POLLIN, 0 } } };
        // An interrupted poll goes on with no descriptor marked ready, and the pass does only the
        // work that is due by time.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            WatchOutput out;
            out.errors.push_back(std::string("Watching folders stopped: ") + std::strerror(errno) + ".");
            publish(out);
            releaseWaitingCommands();
            return;
        }
        WatchOutput out;
        // Records read so far describe the tree as it was before any command
        // below changes the watches, so they are applied first.
        if (fds[0].revents & POLLIN)
            readAvailable();
        m_tree->process(Executor::Clock::now(), out);
        if (fds[2].revents & POLLIN)
            readParents(out);

        std::deque<Command> commands;
        if (fds[1].revents & POLLIN) {
            // One read resets the counter however many commands were written, so the whole queue
            // is taken. Reading comes before the swap: the other way round, a command queued in
            // between would lose its wake and its caller would keep waiting.
            std::uint64_t count;
            [[maybe_unused]] const auto drained = read(m_wake.get(), &count, sizeof count);
            std::lock_guard lock(m_commandMutex);
            commands.swap(m_commands);
        }
        bool stopping = false;
        for (auto& command : commands) {
            // A stop command has no work to call. The commands taken with it still run, and the
            // loop ends only after their callers are released.
            if (command.stops)
                stopping = true;
            else
                command.work(out);
        }
        // Run again for what the commands queued, which would otherwise wait for the next wake.
        m_tree->process(Executor::Clock::now(), out);
        {
            // Before any command is released: add() returns with the root
            // known as missing or not.
            std::lock_guard lock(m_missingMutex);
            m_missingRoots = m_tree->missingRoots();
        }
        // Posted before the callers are released, so that what a command reported is already
        // queued for delivery when add() returns.
        publish(out);
        for (auto& command : commands)
            command.done.set_value();
        if (stopping)
            return;
    }
}

void FileWatcher::readAvailable()
{
    // Large enough for many records per call; the kernel never splits one.
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const auto length = read(m_inotify.get(), buffer.data(), buffer.size());
        // The descriptor does not block: once the queue is empty, read() returns -1 and the loop
        // ends.
        if (length <= 0)
            return;
        m_tree->enqueue(decodeInotifyEvents(std::string_view(buffer.data(), static_cast<std::size_t>(length))),
            Executor::Clock::now());
    }
}

void FileWatcher::readParents(WatchOutput& out)
{
    std::array<char, 4096> buffer;
    for (;;) {
        const auto length = read(m_parents.get(), buffer.data(), buffer.size());
        if (length <= 0)
            return;
        // Unlike the records in readAvailable(), these are applied at once and not queued with a
        // time.
        m_tree->processParentRecords(
            decodeInotifyEvents(std::string_view(buffer.data(), static_cast<std::size_t>(length))), out);
    }
}

void FileWatcher::publish(WatchOutput& out)
{
    if (out.events.empty() && out.errors.empty() && out.writersClosed.empty() && out.rootPresence.empty())
        return;
    m_delivery.post(
        m_deliveries.wrap([this, events = std::move(out.events), errors = std::move(out.errors),
                              closed = std::move(out.writersClosed), presence = std::move(out.rootPresence)] {
            ErrorHandler onError;
            WriterClosedHandler onWriterClosed;
            RootPresenceHandler onRootPresence;
            {
                // The handlers are copied under the lock and called outside it, so that a handler
                // may itself set handlers without a deadlock.
                std::lock_guard lock(m_handlerMutex);
                onError = m_onError;
                onWriterClosed = m_onWriterClosed;
                onRootPresence = m_onRootPresence;
            }
            for (const auto& message : errors) {
                if (onError)
                    onError(message);
            }
            for (const auto& [root, present] : presence) {
                if (onRootPresence)
                    onRootPresence(root, present);
            }
            for (const auto& path : closed) {
                if (onWriterClosed)
                    onWriterClosed(path);
            }
            // Only the file events are paced and freed of repeats. An empty list is ignored there.
            m_coalescer->add(events);
        }));
}

void FileWatcher::deliver(const std::vector<FileWatcherEvent>& events)
{
    EventHandler onEvent;
    {
        std::lock_guard lock(m_handlerMutex);
        onEvent = m_onEvent;
    }
    if (!onEvent)
        return;
    for (const auto& event : events)
        onEvent(event);
}

void FileWatcher::reportSetupFailure()
{
    WatchOutput out;
    if (m_setupError == EMFILE || m_setupError == ENFILE)
        out.errors.push_back("Could not start watching folders: the system limit on inotify instances or open files "
                             "is reached. Raise fs.inotify.max_user_instances, then restart Mirabo.");
    else
        out.errors.push_back(std::string("Could not start watching folders: ") + std::strerror(m_setupError) + ".");
    // Goes the usual way, so the error handler runs on the delivery executor. Each add() reports
    // the failure again.
    publish(out);
}

} // namespace mirabo
