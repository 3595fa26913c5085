#include "CoordinatorFixture.h"

#include "model/Paths.h"
#include "watching/InotifyDecoder.h"
#include "watching/MountMonitor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

extern char** environ;

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

std::size_t countFiles(const std::string& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

std::size_t countWithStatus(const std::vector<HistoryEntry>& entries, HistoryStatus status)
{
    return static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(), [&](const HistoryEntry& entry) { return entry.status == status; }));
}

int runProgram(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SystemTime changeTime(const std::string& path)
{
    struct statx info { };
    statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_CTIME, &info);
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(info.stx_ctime.tv_sec) + std::chrono::nanoseconds(info.stx_ctime.tv_nsec)));
}

SystemTime coarseNow()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

// Disks for the missing-volume tests: a mount base inside the test folder,
// and a mount table the test changes.
class TestVolumes final : public FileSystem {
public:
    explicit TestVolumes(std::string base)
        : m_base(std::move(base))
    {
    }
    std::vector<VolumePaths::Mount> mounts() const override
    {
        std::lock_guard lock(m_mutex);
        return m_mounts;
    }
    std::vector<std::string> mountBases() const override { return { m_base }; }
    void mount(const std::string& name)
    {
        std::filesystem::create_directories(m_base + "/" + name);
        std::lock_guard lock(m_mutex);
        m_mounts.push_back({ m_base + "/" + name, "/dev/sdz1", "ext4" });
    }
    std::string mountInfo() const
    {
        std::string text = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        for (const auto& mount : mounts())
            text += "40 22 8:33 / " + mount.mountPoint + " rw - " + mount.fileSystem + " " + mount.source + " rw\n";
        return text;
    }

private:
    std::string m_base;
    mutable std::mutex m_mutex;
    std::vector<VolumePaths::Mount> m_mounts;
};

} // namespace

TEST_F(CoordinatorTest, AppendingWriterIsActedOnOnceAfterItsLastWrite)
{
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
    start(quickOptions());
    m_coordinator->add(m_inbox);

    const auto file = m_inbox + "/report.pdf";
    Executor::Clock::time_point lastWrite;
    for (int chunk = 0; chunk < 10; ++chunk) {
        if (chunk > 0)
            std::this_thread::sleep_for(100ms); // the writer's pace
        lastWrite = Executor::Clock::now();
        std::ofstream(file, std::ios::app | std::ios::binary) << std::string(1000, 'x');
    }
    ASSERT_TRUE(m_log.waitForRuns(1));
    const auto run = m_log.runs().front();
    EXPECT_EQ(run.path, file);
    EXPECT_GE(run.at, lastWrite + 200ms);

    const auto moved = m_outbox + "/report.pdf";
    EXPECT_EQ(std::filesystem::file_size(moved), 10000u);
    EXPECT_EQ(countFiles(m_outbox), 1u);
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, HistoryStatus::applied);
    EXPECT_TRUE(stateOf(moved).has_value());
    ASSERT_EQ(m_log.activity().size(), 1u);
    EXPECT_EQ(m_log.activity()[0], (WatcherActivitySummary { 1, 1, { "Invoices" } }));

    EXPECT_FALSE(m_log.waitUntil([&] { return m_log.runCount() > 1; }, 3s));
    EXPECT_EQ(history().size(), 1u);
}

TEST_F(CoordinatorTest, WriterPausingWithTheFileOpenIsNotActedOnBeforeItCloses)
{
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
    start(quickOptions());
    m_coordinator->add(m_inbox);

    const auto file = m_inbox + "/download.pdf";
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'y');
    ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    // Longer than the settle interval and the first back-off steps together:
    // only the open descriptor tells that the file is unfinished.
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    const auto closing = Executor::Clock::now();
    close(fd);

    ASSERT_TRUE(m_log.waitForRuns(1));
    EXPECT_GE(m_log.runs().front().at, closing);
    EXPECT_EQ(std::filesystem::file_size(m_outbox + "/download.pdf"), 2 * chunk.size());
    EXPECT_EQ(countWithStatus(history(), HistoryStatus::applied), 1u);
}

TEST_F(CoordinatorTest, CopiedTreeRunsEachFileExactlyOnce)
{
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
    const auto source = m_temp / "tree";
    std::vector<std::string> names;
    for (int folder = 0; folder < 4; ++folder) {
        for (int file = 0; file < 50; ++file) {
            const auto relative = "d" + std::to_string(folder) + "/sub/f" + std::to_string(folder) + "-"
                + std::to_string(file) + ".pdf";
            std::filesystem::create_directories(paths::deletingLastComponent(source + "/" + relative));
            writeFile(source + "/" + relative, "page " + relative);
            names.push_back(relative);
        }
    }
    start(quickOptions());
    m_coordinator->add(m_inbox);
    ASSERT_EQ(runProgram({ "cp", "-r", source, m_inbox + "/tree" }), 0);

    ASSERT_TRUE(m_log.waitUntil([&] { return history().size() >= names.size(); }));
    sync();
    for (const auto& relative : names)
        EXPECT_EQ(m_log.runCount(m_inbox + "/tree/" + relative), 1u) << relative;
    EXPECT_EQ(countFiles(m_outbox), names.size());
    EXPECT_EQ(countWithStatus(history(), HistoryStatus::applied), names.size());
    EXPECT_TRUE(m_log.errors().empty());
}

TEST_F(CoordinatorTest, DestinationInsideTheWatchedFolderIsNotProcessedAgain)
{
    const auto filed = m_inbox + "/Filed";
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", filed) });
    bool processingDuringRun = false;
    start(quickOptions(),
        [&, engine = engine()](const std::string& path, int64_t depth, const std::vector<Rule>& rules,
            const std::string& batchId, const std::optional<std::string>& root) {
            if (path == m_inbox + "/a.pdf")
                processingDuringRun = m_coordinator->isProcessing(m_inbox);
            return engine(path, depth, rules, batchId, root);
        });
    m_coordinator->add(m_inbox);

    writeFile(m_inbox + "/a.pdf", "invoice");
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.runCount(m_inbox + "/a.pdf") == 1; }));
    sync();
    EXPECT_EQ(m_log.runCount(filed + "/a.pdf"), 0u);
    EXPECT_EQ(history().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(filed + "/a.pdf"));
    EXPECT_TRUE(processingDuringRun);
    EXPECT_FALSE(m_coordinator->isProcessing(m_inbox));
}

TEST_F(CoordinatorTest, OverflowRescansEachRootOnceAndLeavesUntouchedFilesAlone)
{
    const auto second = m_temp / "second";
    std::filesystem::create_directories(second + "/.Trashes");
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
    watchFolder("F2", second, { moveRule("R2", "F2", "Receipts", "pdf", m_outbox + "/second") });

    // Files that were there, untouched, before watching began...
    for (const auto& root : { m_inbox, second })
        writeFile(root + "/old.pdf", "old");
    const auto old = std::max(changeTime(m_inbox + "/old.pdf"), changeTime(second + "/old.pdf"));
    // (bounded: the kernel's clock for file times moves on within a tick)
    for (int spins = 0; coarseNow() <= old && spins < 10'000'000; ++spins)
        std::this_thread::yield();
    ASSERT_GT(coarseNow(), old);
    // ...and files that arrived after it began but whose events were lost.
    // The watch start is set between the two instead of waiting for the
    // events of real files to overflow the kernel's queue.
    writeFile(m_inbox + "/lost.pdf", "lost");
    writeFile(second + "/lost.pdf", "lost");
    writeFile(second + "/.Trashes/hidden.pdf", "hidden");

    auto options = quickOptions();
    options.now = [watchStart = old + 1ns] { return watchStart; };
    start(options);
    m_coordinator->add(m_inbox);
    m_coordinator->add(second);

    const auto overflow = encodeInotifyEvent({ -1, IN_Q_OVERFLOW, 0, "" });
    m_coordinator->fileWatcher().injectKernelEvents(overflow);
    ASSERT_TRUE(m_log.waitUntil(
        [&] { return m_log.runCount(m_inbox + "/lost.pdf") == 1 && m_log.runCount(second + "/lost.pdf") == 1; }));
    sync();
    m_coordinator->fileWatcher().injectKernelEvents(overflow);
    sync();

    for (const auto& root : { m_inbox, second }) {
        EXPECT_EQ(m_log.runCount(root + "/lost.pdf"), 1u) << root;
        EXPECT_EQ(m_log.runCount(root + "/old.pdf"), 0u) << root;
        EXPECT_TRUE(std::filesystem::exists(root + "/old.pdf")) << root;
    }
    EXPECT_EQ(m_log.runCount(second + "/.Trashes/hidden.pdf"), 0u);
    EXPECT_EQ(countWithStatus(history(), HistoryStatus::applied), 2u);
}

TEST_F(CoordinatorTest, MissingVolumeQueuesTheItemAndItsMountRetriesItOnce)
{
    TestVolumes volumes(m_temp / "media");
    const auto destination = m_temp / "media/Backup/Invoices";
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", destination) });
    auto options = quickOptions();
    options.fileSystem = &volumes;
    start(options, fakeRuleEngine(volumes));
    m_coordinator->add(m_inbox);
    MountMonitor monitor([&](const std::string& mountPoint) { m_coordinator->volumeDidMount(mountPoint); },
        { m_temp / "media" }, m_temp / "no-mountinfo");

    writeFile(m_inbox + "/a.pdf", "invoice");
    ASSERT_TRUE(m_log.waitUntil([&] { return !m_log.volumeEvents().empty(); }));
    EXPECT_EQ(m_log.volumeEvents(), (std::vector<VolumeUnavailableEvent> { { { "Backup" }, { "Invoices" }, true } }));
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, HistoryStatus::failed);
    EXPECT_EQ(rows[0].message,
        "\u201C"
        "Backup\u201D isn't connected. Connect the disk or network share, or choose the destination folder "
        "again.");
    EXPECT_TRUE(m_log.activity().empty());

    volumes.mount("Backup");
    monitor.injectMountTable(volumes.mountInfo());
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.runCount(m_inbox + "/a.pdf") == 2; }));
    EXPECT_TRUE(std::filesystem::exists(destination + "/a.pdf"));

    // The same table again, and a mount reported directly: nothing waits.
    monitor.injectMountTable(volumes.mountInfo());
    m_coordinator->volumeDidMount(m_temp / "media/Backup");
    sync();
    EXPECT_EQ(m_log.runCount(m_inbox + "/a.pdf"), 2u);
    rows = history();
    EXPECT_EQ(countWithStatus(rows, HistoryStatus::failed), 1u);
    EXPECT_EQ(countWithStatus(rows, HistoryStatus::applied), 1u);
    EXPECT_EQ(m_log.volumeEvents().size(), 1u);
}

TEST_F(CoordinatorTest, RunThatAppliedSomethingIsNotQueuedForItsMissingVolume)
{
    TestVolumes volumes(m_temp / "media");
    watchFolder("F1", m_inbox,
        { moveRule("R1", "F1", "Sort", "pdf", m_outbox),
            moveRule("R2", "F1", "Archive", "pdf", m_temp / "media/Backup") });
    auto options = quickOptions();
    options.fileSystem = &volumes;
    start(options, fakeRuleEngine(volumes));
    m_coordinator->add(m_inbox);

    writeFile(m_inbox + "/a.pdf", "invoice");
    ASSERT_TRUE(m_log.waitUntil([&] { return !m_log.volumeEvents().empty(); }));
    EXPECT_EQ(m_log.volumeEvents(), (std::vector<VolumeUnavailableEvent> { { { "Backup" }, { "Archive" }, false } }));
    volumes.mount("Backup");
    m_coordinator->volumeDidMount(m_temp / "media/Backup");
    sync();
    EXPECT_EQ(m_log.runCount(m_inbox + "/a.pdf"), 1u);
    EXPECT_EQ(m_log.activity(), (std::vector<WatcherActivitySummary> { { 1, 1, { "Sort" } } }));
}

TEST_F(CoordinatorTest, FailedHistoryInsertIsReportedAndTheRunStillRecorded)
{
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
    start(quickOptions(),
        [engine = engine()](const std::string& path, int64_t depth, const std::vector<Rule>& rules,
            const std::string& batchId, const std::optional<std::string>& root) {
            auto result = engine(path, depth, rules, batchId, root);
            // A second row under the same identifier: the store refuses it.
            if (!result.history.empty())
                result.history.push_back(result.history.front());
            return result;
        });
    m_coordinator->add(m_inbox);

    writeFile(m_inbox + "/a.pdf", "invoice");
    // Raised after the error, by the same run.
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.historyRecorded() > 0; }));
    ASSERT_EQ(m_log.errors().size(), 1u);
    EXPECT_TRUE(m_log.errors().front().starts_with("The history of an automatic run could not be saved"))
        << m_log.errors().front();
    EXPECT_EQ(history().size(), 1u);
    EXPECT_TRUE(stateOf(m_outbox + "/a.pdf").has_value());
}

TEST_F(CoordinatorTest, WatchingThatCannotStartIsReported)
{
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
    // With the descriptor limit at the lowest free descriptor, the watcher
    // cannot get its inotify instance, as when the per-user limit is reached.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    start(quickOptions());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    m_coordinator->add(m_inbox);
    ASSERT_TRUE(m_log.waitUntil([&] { return !m_log.errors().empty(); }));
    EXPECT_TRUE(m_log.errors().front().starts_with("Could not start watching folders")) << m_log.errors().front();
}

TEST_F(CoordinatorTest, ItemWaitingForTwoVolumesRunsOnceAtTheFirstMount)
{
    TestVolumes volumes(m_temp / "media");
    auto rule = moveRule("R1", "F1", "Archive", "pdf", m_temp / "media/Backup/x");
    rule.actions.push_back({ "R1-A2", "R1", ActionKind::moveToFolder,
        JSONValue(JSONValue::Object { { "destination", m_temp / "media/Photos/x" } }), 1 });
    watchFolder("F1", m_inbox, { rule });
    auto options = quickOptions();
    options.fileSystem = &volumes;
    start(options, fakeRuleEngine(volumes));
    m_coordinator->add(m_inbox);

    writeFile(m_inbox + "/a.pdf", "a");
    writeFile(m_inbox + "/gone.pdf", "gone");
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.volumeEvents().size() == 2; }));
    EXPECT_EQ(m_log.volumeEvents()[0], (VolumeUnavailableEvent { { "Backup", "Photos" }, { "Archive" }, true }));
    std::filesystem::remove(m_inbox + "/gone.pdf");

    volumes.mount("Photos");
    m_coordinator->volumeDidMount(m_temp / "media/Photos");
    volumes.mount("Backup");
    m_coordinator->volumeDidMount(m_temp / "media/Backup");
    sync();
    EXPECT_EQ(m_log.runCount(m_inbox + "/a.pdf"), 2u);
    EXPECT_EQ(m_log.runCount(m_inbox + "/gone.pdf"), 1u) << "a deleted item is not retried";
    EXPECT_TRUE(std::filesystem::exists(m_temp / "media/Photos/x/a.pdf"));
}
