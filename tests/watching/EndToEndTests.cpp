// Folder watching end to end: real inotify, a real store, and the rule
// "extension is pdf: move to the out folder" run both by the stand-in and by
// the rule engine itself, as the application wires it.

#include "CoordinatorFixture.h"
#include "RunProgram.h"

#include "engine/RuleEngine.h"
#include "model/Paths.h"
#include "platform/ScopedEnvironment.h"
#include "platform/TemporaryItems.h"
#include "watching/InotifyDecoder.h"
#include "watching/StandardCoordinator.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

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

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

enum class Runner { standIn, ruleEngine };

class EndToEndTest : public CoordinatorTest, public ::testing::WithParamInterface<Runner> {
protected:
    EndToEndTest() { std::filesystem::create_directories(m_outbox); }

    RuleRunner engine() override
    {
        if (GetParam() == Runner::standIn)
            return fakeRuleEngine();
        // As the application runs it: the engine is told which files the
        // watcher knows to be open for writing. Runs start only once a root
        // is added, after start() has set the coordinator.
        return [this](const std::string& path, int64_t depth, const std::vector<Rule>& rules,
                   const std::string& batchId, const std::optional<std::string>& root) {
            return RuleEngine::run(path, depth, rules, batchId, root, m_coordinator->fileWatcher().writeActivity());
        };
    }

    void watchInbox() { watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) }); }

    std::size_t appliedRowsFor(const std::string& original)
    {
        const auto rows = history();
        return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const HistoryEntry& row) {
            return row.originalPath == original && row.status == HistoryStatus::applied;
        }));
    }

    // Moved into the out folder exactly once: one applied row, the same
    // bytes under the same name, recorded as evaluated, and no numbered
    // copy from a second move.
    void expectFiledOnce(const std::string& original, const std::string& bytes)
    {
        const auto filed = paths::appendingComponent(m_outbox, paths::lastComponent(original));
        EXPECT_EQ(appliedRowsFor(original), 1u) << original;
        EXPECT_EQ(m_log.matchedRunCount(original), 1u) << original;
        EXPECT_FALSE(std::filesystem::exists(original)) << original;
        ASSERT_TRUE(std::filesystem::exists(filed)) << filed;
        EXPECT_EQ(readFile(filed), bytes) << filed;
        EXPECT_TRUE(stateOf(filed).has_value()) << filed;
    }

    void expectNoNumberedCopies()
    {
        for (const auto& name : namesIn(m_outbox))
            EXPECT_EQ(name.find(" ("), std::string::npos) << name;
    }

    // The first run that acted on the path.
    std::optional<CoordinatorLog::Run> actingRun(const std::string& path)
    {
        for (const auto& run : m_log.runs()) {
            if (run.path == path && !run.result.history.empty())
                return run;
        }
        return std::nullopt;
    }
};

INSTANTIATE_TEST_SUITE_P(Runners, EndToEndTest, ::testing::Values(Runner::standIn, Runner::ruleEngine),
    [](const auto& info) { return info.param == Runner::standIn ? "StandIn" : "RuleEngine"; });

} // namespace

TEST_P(EndToEndTest, AppendingWriterIsActedOnOnceAfterItsLastWrite)
{
    watchInbox();
    start(quickOptions());
    m_coordinator->add(m_inbox);

    const auto file = m_inbox + "/report.pdf";
    std::string written;
    Executor::Clock::time_point lastWrite;
    for (int chunk = 0; chunk < 10; ++chunk) {
        if (chunk > 0)
            std::this_thread::sleep_for(100ms); // the writer's pace
        const std::string bytes(1000, static_cast<char>('a' + chunk));
        lastWrite = Executor::Clock::now();
        std::ofstream(file, std::ios::app | std::ios::binary) << bytes;
        written += bytes;
    }
    ASSERT_TRUE(m_log.waitUntil([&] { return actingRun(file).has_value(); }));
    const auto run = *actingRun(file);
    // Never before the file has been quiet for the settle interval. How soon
    // after that it moves is a latency, measured by bench/watcher_driver.
    EXPECT_GE(run.startedAt, lastWrite + 200ms);

    expectFiledOnce(file, written);
    expectNoNumberedCopies();
    EXPECT_EQ(namesIn(m_outbox), std::vector<std::string> { "report.pdf" });
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(m_log.activity(), (std::vector<WatcherActivitySummary> { { 1, 1, { "Invoices" } } }));

    const auto runs = m_log.runCount();
    EXPECT_FALSE(m_log.waitUntil([&] { return m_log.runCount() > runs || history().size() > 1; }, 3s));
    EXPECT_EQ(history().size(), 1u);
}

TEST_P(EndToEndTest, WriterPausingWithTheFileOpenIsNotActedOnBeforeItCloses)
{
    watchInbox();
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

    ASSERT_TRUE(m_log.waitUntil([&] { return actingRun(file).has_value(); }));
    EXPECT_GE(actingRun(file)->startedAt, closing);
    expectFiledOnce(file, chunk + chunk);
}

TEST_P(EndToEndTest, CopiedTreeRunsEachFileExactlyOnce)
{
    watchInbox();
    const auto source = m_temp / "tree";
    std::vector<std::string> names;
    for (int folder = 0; folder < 4; ++folder) {
        for (int file = 0; file < 50; ++file) {
            // Spread over every depth from the copied folder itself down.
            std::string relative = "f" + std::to_string(folder) + "-" + std::to_string(file) + ".pdf";
            for (int level = folder; level > 0; --level)
                relative
                    = std::string("d").append(std::to_string(folder)) + "-" + std::to_string(level) + "/" + relative;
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
        expectFiledOnce(m_inbox + "/tree/" + relative, "page " + relative);
    EXPECT_EQ(history().size(), names.size());
    expectNoNumberedCopies();
    EXPECT_TRUE(m_log.errors().empty());
}

TEST_P(EndToEndTest, DestinationInsideTheWatchedFolderIsNotProcessedAgain)
{
    const auto filed = m_inbox + "/Filed";
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", filed) });
    std::filesystem::create_directories(filed);
    std::atomic<bool> processingDuringRun = false;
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
    EXPECT_EQ(namesIn(filed), std::vector<std::string> { "a.pdf" });
    EXPECT_TRUE(stateOf(filed + "/a.pdf").has_value());
    EXPECT_TRUE(processingDuringRun);
    EXPECT_FALSE(m_coordinator->isProcessing(m_inbox));
}

TEST_P(EndToEndTest, FoldersMadeRenamedAndMovedOutAreFollowed)
{
    watchInbox();
    start(quickOptions());
    m_coordinator->add(m_inbox);

    // Made at once with its parents: files land before the deepest watch.
    ASSERT_EQ(runProgram({ "mkdir", "-p", m_inbox + "/a/b/c" }), 0);
    writeFile(m_inbox + "/a/b/c/deep.pdf", "deep");
    writeFile(m_inbox + "/a/top.pdf", "top");
    ASSERT_TRUE(m_log.waitUntil([&] { return history().size() == 2; }));

    // Renamed: the watches follow, and what was filed stays filed.
    ASSERT_EQ(runProgram({ "mv", m_inbox + "/a", m_inbox + "/z" }), 0);
    writeFile(m_inbox + "/z/b/c/later.pdf", "later");
    writeFile(m_inbox + "/z/beside.pdf", "beside");
    ASSERT_TRUE(m_log.waitUntil([&] { return history().size() == 4; }));

    // Moved out of the tree: what is written there afterwards is not ours.
    const auto away = m_temp / "away";
    std::filesystem::create_directories(away);
    ASSERT_EQ(runProgram({ "mv", m_inbox + "/z", away + "/z" }), 0);
    writeFile(away + "/z/b/c/outside.pdf", "outside");
    writeFile(away + "/z/outside.pdf", "outside");
    sync();

    expectFiledOnce(m_inbox + "/a/b/c/deep.pdf", "deep");
    expectFiledOnce(m_inbox + "/a/top.pdf", "top");
    expectFiledOnce(m_inbox + "/z/b/c/later.pdf", "later");
    expectFiledOnce(m_inbox + "/z/beside.pdf", "beside");
    EXPECT_TRUE(std::filesystem::exists(away + "/z/b/c/outside.pdf"));
    EXPECT_TRUE(std::filesystem::exists(away + "/z/outside.pdf"));
    EXPECT_EQ(history().size(), 4u);
    expectNoNumberedCopies();
    EXPECT_TRUE(m_log.errors().empty());
}

TEST_P(EndToEndTest, AddingARootWhileFilesArriveInAnotherLosesNone)
{
    const auto second = m_temp / "second";
    const auto third = m_temp / "third";
    std::filesystem::create_directories(second);
    std::filesystem::create_directories(third);
    watchInbox();
    watchFolder("F2", second, { moveRule("R2", "F2", "Second", "pdf", m_outbox) });
    watchFolder("F3", third, { moveRule("R3", "F3", "Third", "pdf", m_outbox) });
    start(quickOptions());
    m_coordinator->add(m_inbox);
    m_coordinator->add(second);

    constexpr int fileCount = 150;
    std::atomic<int> written = 0;
    std::thread writer([&] {
        for (int index = 0; index < fileCount; ++index) {
            writeFile(m_inbox + "/w" + std::to_string(index) + ".pdf", "file " + std::to_string(index));
            ++written;
        }
    });
    // Added in the middle of the stream (bounded: the writer finishes anyway).
    for (int spins = 0; written < fileCount / 3 && spins < 10'000'000; ++spins)
        std::this_thread::yield();
    m_coordinator->add(third);
    writer.join();
    writeFile(third + "/t.pdf", "third");

    ASSERT_TRUE(m_log.waitUntil([&] { return history().size() >= fileCount + 1; }));
    sync();
    for (int index = 0; index < fileCount; ++index)
        expectFiledOnce(m_inbox + "/w" + std::to_string(index) + ".pdf", "file " + std::to_string(index));
    expectFiledOnce(third + "/t.pdf", "third");
    EXPECT_EQ(history().size(), fileCount + 1u);
    EXPECT_TRUE(m_log.errors().empty());
}

TEST_P(EndToEndTest, OverflowRescansEachRootOnceAndLeavesUntouchedFilesAlone)
{
    const auto second = m_temp / "second";
    std::filesystem::create_directories(second + "/.Trashes");
    watchInbox();
    watchFolder("F2", second, { moveRule("R2", "F2", "Receipts", "pdf", m_outbox + "/second") });
    std::filesystem::create_directories(m_outbox + "/second");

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
        EXPECT_EQ(readFile(root + "/old.pdf"), "old") << root;
    }
    expectFiledOnce(m_inbox + "/lost.pdf", "lost");
    EXPECT_EQ(readFile(m_outbox + "/second/lost.pdf"), "lost");
    EXPECT_EQ(m_log.runCount(second + "/.Trashes/hidden.pdf"), 0u);
    EXPECT_EQ(countWithStatus(history(), HistoryStatus::applied), 2u);
}

TEST_P(EndToEndTest, WriterKnownBeforeAnOverflowIsNotActedOnBeforeItCloses)
{
    watchInbox();
    start(quickOptions());
    m_coordinator->add(m_inbox);

    const auto file = m_inbox + "/a.pdf";
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string first(65536, 'a');
    const std::string second(65536, 'b');
    ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    const auto& activity = m_coordinator->fileWatcher().writeActivity();
    for (int spins = 0; !activity.isBusy(file) && spins < 2000; ++spins)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(activity.isBusy(file));

    // New files whose events the kernel would have dropped, then its report
    // of the overflow. The report is injected: the queue's limit is the
    // machine's own, and shrinking it would shrink every other program's.
    for (int index = 0; index < 50; ++index)
        writeFile(m_inbox + "/flood-" + std::to_string(index) + ".txt", "");
    m_coordinator->fileWatcher().injectKernelEvents(encodeInotifyEvent({ -1, IN_Q_OVERFLOW, 0, "" }));
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    const auto closing = Executor::Clock::now();
    close(fd);

    ASSERT_TRUE(m_log.waitUntil([&] { return actingRun(file).has_value(); }));
    EXPECT_GE(actingRun(file)->startedAt, closing);
    sync();
    expectFiledOnce(file, first + second);
}

TEST_P(EndToEndTest, FolderTakingTheInodeOfADeletedItemIsStillScanned)
{
    watchInbox();
    start(quickOptions());
    m_coordinator->add(m_inbox);

    // An item evaluated and then deleted leaves its row, with its inode.
    const auto gone = m_inbox + "/gone.txt";
    writeFile(gone, "note");
    ASSERT_TRUE(m_log.waitUntil([&] { return stateOf(gone).has_value(); }));
    const auto inode = static_cast<ino_t>(*stateOf(gone)->fileId);
    std::filesystem::remove(gone);

    // ext4 hands a freed inode to the next item made; make folders until one
    // takes it (bounded). Where none does, a row left with the folder's
    // identity stands for it.
    const auto staging = m_temp / "staging";
    std::filesystem::create_directories(staging);
    std::string folder;
    for (int attempt = 0; attempt < 2000 && folder.empty(); ++attempt) {
        const auto candidate = staging + "/f" + std::to_string(attempt);
        std::filesystem::create_directory(candidate);
        struct stat info { };
        ASSERT_EQ(stat(candidate.c_str(), &info), 0);
        if (info.st_ino == inode)
            folder = candidate;
        else
            std::filesystem::remove(candidate);
    }
    if (folder.empty()) {
        folder = staging + "/reused";
        std::filesystem::create_directory(folder);
        struct stat info { };
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        auto row = *stateOf(gone);
        row.fileId = static_cast<int64_t>(info.st_ino);
        row.volumeId = static_cast<int64_t>(info.st_dev);
        m_db.withLock([&](Database& db) { db.watchedPaths().upsert(row); });
    }
    writeFile(folder + "/inside.pdf", "inside");

    ASSERT_EQ(rename(folder.c_str(), (m_inbox + "/arrived").c_str()), 0);
    ASSERT_TRUE(m_log.waitUntil([&] { return appliedRowsFor(m_inbox + "/arrived/inside.pdf") == 1; }));
    sync();
    expectFiledOnce(m_inbox + "/arrived/inside.pdf", "inside");
}

TEST_P(EndToEndTest, FileWhoseTimeIsSetByPathIsStillActedOn)
{
    watchInbox();
    start(quickOptions());
    m_coordinator->add(m_inbox);

    // Moved in finished, then its time set by path alone (as touch -m does
    // to a file it may not open for writing): a modification no close
    // follows must not keep the file waiting for a writer that is not there.
    const auto outside = m_temp / "scan.pdf";
    writeFile(outside, "scan");
    std::filesystem::rename(outside, m_inbox + "/scan.pdf");
    const timespec times[2] = { { 0, UTIME_OMIT }, { 0, UTIME_NOW } };
    ASSERT_EQ(utimensat(AT_FDCWD, (m_inbox + "/scan.pdf").c_str(), times, 0), 0);

    ASSERT_TRUE(m_log.waitUntil([&] { return history().size() == 1; }));
    expectFiledOnce(m_inbox + "/scan.pdf", "scan");
}

TEST_F(CoordinatorTest, StartingTheStandardCoordinatorClearsWhatAKilledRunLeft)
{
    ScopedEnvironment data("XDG_DATA_HOME", m_temp / "data");
    const auto partial = m_outbox + "/.mirabo-partial-4E1D";
    std::filesystem::create_directories(m_outbox);
    writeFile(partial, "half a copy");
    // The process that made it was killed before it could clear its record.
    const pid_t child = fork();
    if (child == 0) {
        new TemporaryItemRecord(partial);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(std::filesystem::exists(partial));

    m_coordinator = makeStandardCoordinator(m_db, quickOptions());
    EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(CoordinatorTest, StandardCoordinatorFilesASlowWriterOnceItCloses)
{
    // The coordinator exactly as the application makes it.
    std::filesystem::create_directories(m_outbox);
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
    m_coordinator = makeStandardCoordinator(m_db, quickOptions());
    m_coordinator->setCallbacks(m_log.callbacks());
    m_coordinator->add(m_inbox);

    const auto file = m_inbox + "/slow.pdf";
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "part one ", 9), 9);
    std::this_thread::sleep_for(600ms); // the writer stalls with the file open
    ASSERT_EQ(write(fd, "part two", 8), 8);
    EXPECT_TRUE(std::filesystem::exists(file)) << "moved while still open";
    close(fd);

    ASSERT_TRUE(m_log.waitUntil([&] { return history().size() == 1; }));
    EXPECT_EQ(readFile(m_outbox + "/slow.pdf"), "part one part two");
    EXPECT_EQ(history()[0].status, HistoryStatus::applied);
    EXPECT_TRUE(stateOf(m_outbox + "/slow.pdf").has_value());
}

TEST_P(EndToEndTest, WatchedFolderThatGoesMissingIsWatchedAgainWhenItIsBack)
{
    using Presence = std::vector<std::pair<std::string, bool>>;
    const auto deep = m_temp / "a/b/Inbox";
    std::filesystem::create_directories(deep);
    watchInbox();
    watchFolder("F2", deep, { moveRule("R2", "F2", "Deep", "pdf", m_outbox) });
    // Missing from the start: found once it is made, with the folders above
    // it, and what is made in it then is run.
    const auto later = m_temp / "later/Inbox";
    watchFolder("F3", later, { moveRule("R3", "F3", "Later", "pdf", m_outbox) });
    start(quickOptions());
    for (const auto& root : { m_inbox, deep, later })
        m_coordinator->add(root);
    EXPECT_EQ(m_coordinator->missingRoots(), std::set<std::string> { later });
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.rootPresence() == Presence { { later, false } }; }));

    std::filesystem::create_directories(later);
    writeFile(later + "/c.pdf", "c");
    ASSERT_TRUE(m_log.waitUntil([&] { return !std::filesystem::exists(later + "/c.pdf"); }))
        << "presence reported: " << ::testing::PrintToString(m_log.rootPresence())
        << "; missing now: " << ::testing::PrintToString(m_coordinator->missingRoots());
    EXPECT_TRUE(m_coordinator->missingRoots().empty());

    // Deleted and made again: reported once, then watched as before. How
    // soon is not asserted: a real-time bound fails at random on a loaded
    // machine.
    const auto missingThenBack = [&](const std::string& root, const std::function<void()>& vanish,
                                     const std::function<void()>& restore) {
        vanish();
        ASSERT_TRUE(m_log.waitUntil([&] { return m_coordinator->missingRoots() == std::set<std::string> { root }; }))
            << root;
        restore();
        const auto file = root + "/after.pdf";
        writeFile(file, "after " + root);
        ASSERT_TRUE(m_log.waitUntil([&] { return actingRun(file).has_value(); })) << root;
        EXPECT_TRUE(m_coordinator->missingRoots().empty());
        sync();
        expectFiledOnce(file, "after " + root);
        std::filesystem::remove(m_outbox + "/after.pdf");
    };
    missingThenBack(
        m_inbox, [&] { std::filesystem::remove_all(m_inbox); }, [&] { std::filesystem::create_directories(m_inbox); });
    // Moved away, and moved back.
    missingThenBack(
        deep, [&] { std::filesystem::rename(deep, m_temp / "away"); },
        [&] { std::filesystem::rename(m_temp / "away", deep); });

    EXPECT_EQ(m_log.rootPresence(),
        (Presence { { later, false }, { later, true }, { m_inbox, false }, { m_inbox, true }, { deep, false },
            { deep, true } }));
}
