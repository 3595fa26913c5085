// Folder watching against slow writers and a tar burst, beside an
// in-process inotify loop. Both watch an identical folder that the same
// writers fill in lockstep, with the rule "extension is pdf: move to X":
// Mirabo through the coordinator the application runs (real engine, store
// and actions, the application's settle interval), the baseline as one
// thread that renames every PDF into X as soon as inotify reports it closed
// after writing or moved in. See bench/README.md.

#include "BenchSupport.h"
#include "storage/Database.h"
#include "watching/StandardCoordinator.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

using namespace mirabo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
    int writers = 6;
    int filesPerWriter = 4;
    int chunks = 8;
    // Pauses longer than a short breath, per file, and their longest length.
    int maxPauses = 2;
    int maxPauseMs = 2500;
    int burst = 1000;
    unsigned seed = 1;
    // How long to wait for the last actions after the writers, and after tar.
    int drainSeconds = 30;
    int burstSeconds = 120;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr,
        "usage: mirabo_watcher_driver [--writers N] [--files-per-writer N] [--chunks N]\n"
        "           [--max-pauses N] [--max-pause-ms MS] [--burst N] [--seed N] [--drain-seconds S]\n"
        "           [--burst-seconds S]\n"
        "Defaults run in well under a minute; the full run is\n"
        "  --writers 20 --files-per-writer 10 --burst 10000\n");
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options options;
    const std::map<std::string_view, int*> integers { { "--writers", &options.writers },
        { "--files-per-writer", &options.filesPerWriter }, { "--chunks", &options.chunks },
        { "--max-pauses", &options.maxPauses }, { "--max-pause-ms", &options.maxPauseMs },
        { "--burst", &options.burst }, { "--drain-seconds", &options.drainSeconds },
        { "--burst-seconds", &options.burstSeconds } };
    for (int index = 1; index < argc; index += 2) {
        if (index + 1 >= argc)
            usage();
        const std::string_view flag = argv[index];
        const long value = std::strtol(argv[index + 1], nullptr, 10);
        if (flag == "--seed")
            options.seed = static_cast<unsigned>(value);
        else if (const auto found = integers.find(flag); found != integers.end() && value >= 0)
            *found->second = static_cast<int>(value);
        else
            usage();
    }
    if (options.writers < 1 || options.chunks < 1 || options.filesPerWriter < 1)
        usage();
    return options;
}

// When each file was acted on, by path in the watched folder.
class ActionLog {
public:
    void note(const std::string& path)
    {
        {
            std::lock_guard lock(m_mutex);
            auto& entry = m_actions[path];
            if (entry.count++ == 0)
                entry.first = Clock::now();
        }
        m_changed.notify_all();
    }
    // Waits until every path has been acted on, or the deadline passes.
    bool waitForAll(const std::vector<std::string>& paths, Clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_until(lock, deadline, [&] {
            return std::all_of(
                paths.begin(), paths.end(), [&](const std::string& path) { return m_actions.contains(path); });
        });
    }
    struct Action {
        int count = 0;
        Clock::time_point first;
    };
    std::optional<Action> find(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_actions.find(path);
        return found == m_actions.end() ? std::nullopt : std::optional<Action>(found->second);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Action> m_actions;
};

// Runs a program from an argument vector and waits for it, its error
// output dropped.
int runAndWait(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The least a watcher can do: one thread reads inotify (close_write and
// moved_to, with a watch added for every folder that appears) and renames
// each PDF into X the moment it is closed or moved in, with no settling, no
// checks and no record. Being that naive it acts on files whose writers
// close and reopen them between chunks; what it measures is the kernel's
// floor for seeing and renaming a burst.
class Baseline {
public:
    Baseline(std::string inbox, std::string outbox, ActionLog& log)
        : m_outbox(std::move(outbox))
        , m_log(log)
        , m_inotify(inotify_init1(IN_CLOEXEC))
        , m_stop(eventfd(0, EFD_CLOEXEC))
        , m_outboxFd(open(m_outbox.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC))
    {
        if (m_inotify < 0 || m_stop < 0 || m_outboxFd < 0) {
            std::perror("baseline");
            std::exit(1);
        }
        watch(inbox);
        m_loop = std::thread([this] { loop(); });
    }
    ~Baseline()
    {
        const uint64_t one = 1;
        if (write(m_stop, &one, sizeof one) != sizeof one)
            std::abort();
        m_loop.join();
        for (const auto& [wd, folder] : m_folders)
            close(folder.fd);
        close(m_outboxFd);
        close(m_stop);
        close(m_inotify);
    }
    Baseline(const Baseline&) = delete;
    Baseline& operator=(const Baseline&) = delete;

private:
    struct Folder {
        std::string path;
        int fd = -1;
    };

    void watch(const std::string& path)
    {
        const int wd = inotify_add_watch(m_inotify, path.c_str(),
            IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK);
        if (wd < 0 || m_folders.contains(wd))
            return;
        m_folders[wd] = Folder { path, open(path.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC) };
        // Folders made before the watch was in place.
        std::error_code error;
        for (const auto& child : std::filesystem::directory_iterator(path, error)) {
            if (child.is_directory(error) && !child.is_symlink(error))
                watch(child.path().string());
        }
    }

    void loop()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = { { m_inotify, POLLIN, 0 }, { m_stop, POLLIN, 0 } };
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                std::perror("baseline");
                std::exit(1);
            }
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            const ssize_t length = read(m_inotify, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event);
            }
        }
    }

    void handle(const inotify_event& event)
    {
        const auto folder = m_folders.find(event.wd);
        if (folder == m_folders.end() || event.len == 0)
            return;
        const std::string_view name(event.name);
        if (event.mask & IN_ISDIR) {
            if (event.mask & (IN_CREATE | IN_MOVED_TO))
                watch(folder->second.path + "/" + std::string(name));
            return;
        }
        if (!(event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) || !name.ends_with(".pdf"))
            return;
        // A second event for a file already moved finds nothing to rename.
        if (renameat(folder->second.fd, event.name, m_outboxFd, event.name) == 0)
            m_log.note(folder->second.path + "/" + std::string(name));
    }

    std::string m_outbox;
    ActionLog& m_log;
    int m_inotify;
    int m_stop;
    int m_outboxFd;
    std::map<int, Folder> m_folders;
    std::thread m_loop;
};

struct Side {
    std::string inbox;
    std::string outbox;
    ActionLog log;
};

struct WrittenFile {
    std::string name;
    Clock::time_point complete;
    // Per side: the writer found its file taken away before it finished.
    bool takenEarly[2] = { false, false };
};

// One file written to both inboxes in lockstep. Held-open writers keep one
// descriptor for the whole file and may pause for long; appending writers
// open, write and close for every chunk (as `>>` or a resuming download
// does) and pause for less than the settle interval.
WrittenFile writeFile(Side* sides[2], const std::string& name, std::mt19937& random, const Options& options)
{
    WrittenFile file { name, {}, {} };
    const bool heldOpen = random() % 2 == 0;
    const std::string chunk(8192, static_cast<char>('a' + random() % 26));
    std::vector<int> pausesMs(static_cast<std::size_t>(options.chunks), 0);
    for (auto& pause : pausesMs)
        pause = 5 + static_cast<int>(random() % 40);
    const int longestPause = heldOpen ? options.maxPauseMs : std::min(options.maxPauseMs, 600);
    for (int pause = 0; pause < options.maxPauses && longestPause > 50; ++pause) {
        if (random() % 2 == 0)
            pausesMs[random() % pausesMs.size()] = 50 + static_cast<int>(random() % (longestPause - 50));
    }
    int fds[2] = { -1, -1 };
    for (int chunkIndex = 0; chunkIndex < options.chunks; ++chunkIndex) {
        for (int side = 0; side < 2; ++side) {
            const auto path = sides[side]->inbox + "/" + name;
            if (file.takenEarly[side])
                continue;
            if (!heldOpen || chunkIndex == 0) {
                const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (chunkIndex == 0 ? O_CREAT | O_EXCL : 0);
                fds[side] = open(path.c_str(), flags, 0644);
                if (fds[side] < 0) {
                    file.takenEarly[side] = true;
                    continue;
                }
            }
            if (write(fds[side], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                std::abort();
            if (!heldOpen)
                close(fds[side]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[static_cast<std::size_t>(chunkIndex)]));
    }
    for (int side = 0; heldOpen && side < 2; ++side) {
        if (file.takenEarly[side])
            continue;
        // Still where it was written, or moved away while the writer held it.
        struct stat held { };
        struct stat named { };
        const auto path = sides[side]->inbox + "/" + name;
        fstat(fds[side], &held);
        if (stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino)
            file.takenEarly[side] = true;
        close(fds[side]);
    }
    file.complete = Clock::now();
    return file;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

void reportSlowWriters(const char* who, Side& side, int sideIndex, const std::vector<WrittenFile>& files)
{
    int early = 0;
    int missed = 0;
    int repeated = 0;
    std::vector<double> latencies;
    for (const auto& file : files) {
        const auto action = side.log.find(side.inbox + "/" + file.name);
        if (action && action->count > 1)
            ++repeated;
        if (file.takenEarly[sideIndex] || (action && action->first < file.complete)) {
            ++early;
            continue;
        }
        if (!action) {
            ++missed;
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(action->first - file.complete).count());
    }
    std::printf("%-9s files %4zu  acted on early %4d  missed %4d  acted on twice %3d  latency p50 %7.0f ms  "
                "p99 %7.0f ms\n",
        who, files.size(), early, missed, repeated, percentile(latencies, 0.5), percentile(latencies, 0.99));
}

// User and system seconds of this process so far.
std::pair<double, double> processorTime()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return { seconds(usage.ru_utime), seconds(usage.ru_stime) };
}

long peakMemoryKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// tar x of `count` PDFs into the inbox, and the time until each was acted
// on; returns that time when each was acted on exactly once and arrived
// whole in X (none taken before tar had written it).
std::optional<double> burst(const char* who, Side& side, const std::string& archive,
    const std::vector<std::string>& names, const std::string& content, const Options& options)
{
    std::vector<std::string> paths;
    for (const auto& name : names)
        paths.push_back(side.inbox + "/" + name);
    const auto start = Clock::now();
    if (runAndWait({ "tar", "-x", "-f", archive, "-C", side.inbox }) != 0)
        std::fprintf(stderr, "tar failed\n");
    const bool all = side.log.waitForAll(paths, start + std::chrono::seconds(options.burstSeconds));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    int once = 0;
    int missing = 0;
    int whole = 0;
    std::vector<double> actedAfter;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        const auto action = side.log.find(paths[index]);
        if (action)
            actedAfter.push_back(std::chrono::duration<double>(action->first - start).count());
        once += action && action->count == 1 ? 1 : 0;
        missing += action ? 0 : 1;
        struct stat moved { };
        whole += stat((side.outbox + "/" + names[index]).c_str(), &moved) == 0
                && moved.st_size == static_cast<off_t>(content.size())
            ? 1
            : 0;
    }
    std::printf("%-9s tar x of %zu files: %s after %.2f s; exactly once %d, not acted on %d, whole in X %d\n", who,
        names.size(), all ? "all acted on" : "stopped waiting", seconds, once, missing, whole);
    // When the actions began and how they spread: the settle interval, then
    // the processing of the queue.
    std::printf("%-9s acted on after: first %.2f s, p50 %.2f s, p90 %.2f s\n", who, percentile(actedAfter, 0),
        percentile(actedAfter, 0.5), percentile(actedAfter, 0.9));
    const bool complete = all && once == static_cast<int>(paths.size()) && whole == static_cast<int>(paths.size());
    return complete ? std::optional(seconds) : std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    bench::ScratchDir scratch;
    Side mirabo { scratch.path() + "/mirabo/in", scratch.path() + "/mirabo/X", {} };
    Side baseline { scratch.path() + "/baseline/in", scratch.path() + "/baseline/X", {} };
    for (const auto* side : { &mirabo, &baseline }) {
        std::filesystem::create_directories(side->inbox);
        std::filesystem::create_directories(side->outbox);
    }

    Database db(scratch.path() + "/mirabo.db");
    db.withLock([&](Database& store) {
        store.folders().insert(WatchedFolder { "F1", mirabo.inbox, true, 0, currentISO8601() });
        Condition pdf;
        pdf.kind = ConditionKind::extension_;
        pdf.value = "pdf";
        auto rule = bench::moveRule(pdf, mirabo.outbox, "PDFs to X");
        rule.folderId = "F1";
        store.rules().insert(rule);
    });
    // As the application runs it: its settle interval, back-off and latency.
    auto coordinator = makeStandardCoordinator(db);
    WatcherCoordinator::Callbacks callbacks;
    callbacks.onRuleMatched = [&](const std::string&, const std::string& path) { mirabo.log.note(path); };
    coordinator->setCallbacks(callbacks);
    coordinator->add(mirabo.inbox);
    Baseline loop(baseline.inbox, baseline.outbox, baseline.log);

    std::printf("%d writers x %d files of %d chunks, up to %d long pauses of at most %d ms, seed %u\n", options.writers,
        options.filesPerWriter, options.chunks, options.maxPauses, options.maxPauseMs, options.seed);
    std::mutex filesMutex;
    std::vector<WrittenFile> files;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < options.writers; ++writer) {
        writers.emplace_back([&, writer] {
            std::mt19937 random(options.seed * 7919u + static_cast<unsigned>(writer));
            Side* sides[2] = { &mirabo, &baseline };
            for (int index = 0; index < options.filesPerWriter; ++index) {
                auto file = writeFile(
                    sides, std::string("w").append(std::to_string(writer)) + "-" + std::to_string(index) + ".pdf", random, options);
                std::lock_guard lock(filesMutex);
                files.push_back(std::move(file));
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    for (int side = 0; side < 2; ++side) {
        auto& which = side == 0 ? mirabo : baseline;
        std::vector<std::string> expected;
        for (const auto& file : files) {
            if (!file.takenEarly[side])
                expected.push_back(which.inbox + "/" + file.name);
        }
        which.log.waitForAll(expected, Clock::now() + std::chrono::seconds(options.drainSeconds));
    }
    reportSlowWriters("mirabo", mirabo, 0, files);
    reportSlowWriters("baseline", baseline, 1, files);

    if (options.burst > 0) {
        const auto source = scratch.path() + "/burst";
        std::filesystem::create_directories(source);
        std::vector<std::string> names;
        const std::string content = "%PDF-1.4\n";
        for (int index = 0; index < options.burst; ++index) {
            names.push_back("b" + std::to_string(index) + ".pdf");
            const int fd = open((source + "/" + names.back()).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
                std::abort();
            close(fd);
        }
        const auto archive = scratch.path() + "/burst.tar";
        if (runAndWait({ "tar", "-c", "-f", archive, "-C", source, "." }) != 0)
            std::abort();
        const long before = peakMemoryKiB();
        const auto cpuBefore = processorTime();
        const auto ours = burst("mirabo", mirabo, archive, names, content, options);
        const auto cpuAfter = processorTime();
        // The process's own threads only (tar is a child): what waiting for
        // a core under load does not change.
        std::printf("mirabo    processor time over the burst: user %.2f s, system %.2f s\n",
            cpuAfter.first - cpuBefore.first, cpuAfter.second - cpuBefore.second);
        std::printf("mirabo    peak memory %ld KiB (%ld KiB before the burst)\n", peakMemoryKiB(), before);
        const auto theirs = burst("baseline", baseline, archive, names, content, options);
        // A ratio only from two runs that both finished.
        if (ours && theirs)
            std::printf("burst     mirabo / baseline %.1fx\n", *ours / *theirs);
    }
    return 0;
}
