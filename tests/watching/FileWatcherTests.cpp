#include "watching/FileWatcher.h"

#include "support/TempDir.h"
#include "watching/EventLog.h"
#include "watching/InotifyDecoder.h"
#include "watching/NoFreeDescriptor.h"
#include "watching/RunProgram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

FileWatcherEvent arrived(const std::string& path)
{
    return FileWatcherEvent::pathArrived(path);
}

class FileWatcherTest : public ::testing::Test {
protected:
    FileWatcherTest()
        : m_watcher([this](const FileWatcherEvent& event) { m_log.add(event); }, FileWatcherOptions { 20ms, nullptr })
    {
        m_watcher.setErrorHandler([this](const std::string& message) { m_log.addError(message); });
    }

    // Events are handled in kernel order, so once a marker made after some
    // change has been reported, whatever that change caused has been too.
    void sync(const std::string& folder)
    {
        const auto marker = folder + "/marker-" + std::to_string(++m_markers);
        writeFile(marker, "");
        ASSERT_TRUE(m_log.waitForArrival(marker)) << marker;
    }

    TempDir m_temp;
    EventLog m_log;
    FileWatcher m_watcher;
    int m_markers = 0;
};

} // namespace

TEST_F(FileWatcherTest, ReportsItemsInFoldersCreatedFasterThanWatchesArePlaced)
{
    const auto root = m_temp.path();
    m_watcher.add(root);
    // The files may land before the new folders are watched; listing each
    // folder right after watching it finds them.
    std::filesystem::create_directories(root + "/a/b/c");
    writeFile(root + "/a/b/c/first.txt", "1");
    for (const auto* path : { "/a", "/a/b", "/a/b/c", "/a/b/c/first.txt" })
        EXPECT_TRUE(m_log.waitForArrival(root + path)) << path;

    writeFile(root + "/a/b/c/second.txt", "2");
    EXPECT_TRUE(m_log.waitForArrival(root + "/a/b/c/second.txt"));
    EXPECT_TRUE(m_log.errors().empty());
}

TEST_F(FileWatcherTest, MovedFolderReportsUnderItsNewName)
{
    const auto root = m_temp.path();
    m_watcher.add(root);
    std::filesystem::create_directories(root + "/a/inner");
    ASSERT_TRUE(m_log.waitForArrival(root + "/a/inner"));

    std::filesystem::rename(root + "/a", root + "/z");
    EXPECT_TRUE(m_log.waitForArrival(root + "/z"));
    // The arrival says where the item was, so that a rename can be told from
    // an item that is new to the folder.
    EXPECT_EQ(m_log.count(FileWatcherEvent::pathArrived(root + "/z", root + "/a")), 1u);
    writeFile(root + "/z/f.txt", "");
    writeFile(root + "/z/inner/g.txt", "");
    EXPECT_TRUE(m_log.waitForArrival(root + "/z/f.txt"));
    EXPECT_TRUE(m_log.waitForArrival(root + "/z/inner/g.txt"));
    EXPECT_TRUE(m_log.pathsUnder(root + "/a/f.txt").empty());
    EXPECT_TRUE(m_log.pathsUnder(root + "/a/inner/g.txt").empty());

    // Renamed twice before the first rename is handled.
    std::filesystem::rename(root + "/z", root + "/y");
    std::filesystem::rename(root + "/y", root + "/x");
    writeFile(root + "/x/inner/h.txt", "");
    EXPECT_TRUE(m_log.waitForArrival(root + "/x/inner/h.txt"));
}

TEST_F(FileWatcherTest, RootMovedAwayStopsReporting)
{
    const auto parent = m_temp.path();
    const auto root = parent + "/root";
    std::filesystem::create_directories(root + "/sub");
    TempDir other;
    m_watcher.add(root);
    m_watcher.add(other.path());
    // Its parent is not watched, so only the folder's own move is seen.
    std::filesystem::rename(root, parent + "/elsewhere");
    writeFile(parent + "/elsewhere/sub/f.txt", "");
    sync(other.path());
    EXPECT_TRUE(m_log.pathsUnder(root).empty());
    EXPECT_TRUE(m_log.pathsUnder(parent + "/elsewhere").empty());
}

TEST_F(FileWatcherTest, FolderMovedOutOfTheTreeIsNoLongerWatched)
{
    TempDir outside;
    const auto root = m_temp.path();
    m_watcher.add(root);
    std::filesystem::create_directories(root + "/d/sub");
    ASSERT_TRUE(m_log.waitForArrival(root + "/d/sub"));

    std::filesystem::rename(root + "/d", outside / "d");
    writeFile(outside / "d/f.txt", "");
    writeFile(outside / "d/sub/g.txt", "");
    sync(root);
    for (const auto& path : m_log.pathsUnder(root + "/d"))
        EXPECT_TRUE(path == root + "/d" || path == root + "/d/sub") << path;
    EXPECT_TRUE(m_log.pathsUnder(outside.path()).empty());

    // Moving it back in watches it again.
    std::filesystem::rename(outside / "d", root + "/back");
    EXPECT_TRUE(m_log.waitForArrival(root + "/back"));
    writeFile(root + "/back/sub/h.txt", "");
    EXPECT_TRUE(m_log.waitForArrival(root + "/back/sub/h.txt"));
}

TEST_F(FileWatcherTest, AddingAndRemovingRootsLosesNoEventsOfAnother)
{
    TempDir second;
    TempDir third;
    const auto first = m_temp.path();
    m_watcher.add(first);
    m_watcher.add(second.path());
    // A third root with many folders takes a while to watch.
    for (int i = 0; i < 200; ++i)
        std::filesystem::create_directories(third / std::string("d").append(std::to_string(i)).append("/e"));

    constexpr int fileCount = 300;
    std::atomic<bool> started { false };
    std::thread writer([&] {
        for (int i = 0; i < fileCount; ++i) {
            writeFile(first + "/file-" + std::to_string(i), "x");
            started = true;
        }
    });
    while (!started)
        std::this_thread::yield();
    m_watcher.add(third.path());
    m_watcher.remove(second.path());
    writer.join();

    EXPECT_TRUE(m_log.waitUntil([&](const auto& events) {
        for (int i = 0; i < fileCount; ++i) {
            if (!EventLog::contains(events, arrived(first + "/file-" + std::to_string(i))))
                return false;
        }
        return true;
    }));
    writeFile(third / "d7/e/new.txt", "");
    EXPECT_TRUE(m_log.waitForArrival(third / "d7/e/new.txt"));
    writeFile(second / "unwatched.txt", "");
    sync(first);
    EXPECT_TRUE(m_log.pathsUnder(second.path()).empty());
}

TEST_F(FileWatcherTest, OverflowRescansEveryRootOnceAndKeepsWriters)
{
    const auto root = m_temp.path();
    std::filesystem::create_directories(root + "/inner");
    TempDir other;
    m_watcher.add(root);
    m_watcher.add(root + "/inner");
    m_watcher.add(other.path());

    const auto busy = root + "/download.iso";
    const int fd = open(busy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(m_log.waitForArrival(busy));
    EXPECT_TRUE(m_watcher.writeActivity().isBusy(busy));

    m_watcher.injectKernelEvents(encodeInotifyEvent({ -1, IN_Q_OVERFLOW, 0, "" }));
    const std::vector<std::string> roots { root, root + "/inner", other.path() };
    EXPECT_TRUE(m_log.waitUntil([&](const auto& events) {
        for (const auto& r : roots) {
            if (!EventLog::contains(events, FileWatcherEvent::rescanSubtree(r)))
                return false;
        }
        return true;
    }));
    EXPECT_TRUE(m_watcher.writeActivity().isBusy(busy)) << "its writer still has it open";
    close(fd);
    sync(root);
    EXPECT_FALSE(m_watcher.writeActivity().isBusy(busy)) << "its close was seen";

    // Watching goes on after the overflow, once per event even in nested roots.
    writeFile(root + "/inner/after.txt", "");
    sync(root);
    for (const auto& r : roots)
        EXPECT_EQ(m_log.count(FileWatcherEvent::rescanSubtree(r)), 1u) << r;
    EXPECT_EQ(m_log.count(arrived(root + "/inner/after.txt")), 1u);
}

TEST_F(FileWatcherTest, WriterNeverSeenOpeningItsFileIsFoundAfterAnOverflow)
{
    // Opened before watching began, as it could have been while events
    // were lost: only the process table knows of it.
    const auto root = m_temp.path();
    const auto busy = root + "/download.iso";
    const int fd = open(busy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const auto reader = root + "/read-only.txt";
    writeFile(reader, "x");
    const int readFd = open(reader.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readFd, 0);
    m_watcher.add(root);
    EXPECT_FALSE(m_watcher.writeActivity().isBusy(busy));

    m_watcher.injectKernelEvents(encodeInotifyEvent({ -1, IN_Q_OVERFLOW, 0, "" }));
    EXPECT_TRUE(m_watcher.writeActivity().isBusy(busy));
    EXPECT_FALSE(m_watcher.writeActivity().isBusy(reader)) << "open for reading only";
    close(fd);
    close(readFd);
    sync(root);
    EXPECT_FALSE(m_watcher.writeActivity().isBusy(busy)) << "its close was seen";
}

TEST_F(FileWatcherTest, SystemNamesAndEverythingInsideThemStayUnreported)
{
    const auto root = m_temp.path();
    m_watcher.add(root);
    const auto expansion = root + "/.mirabo-uncompress-5A1F";
    std::filesystem::create_directories(expansion + "/deep");
    writeFile(expansion + "/deep/report.pdf", "");
    writeFile(root + "/.DS_Store", "");
    writeFile(root + "/movie.mkv.part", "");
    writeFile(root + "/~$budget.xlsx", "");
    std::filesystem::create_directories(root + "/.Trashes/501");
    writeFile(root + "/.Trashes/501/old.txt", "");
    writeFile(root + "/kept.txt", "");
    sync(root);
    for (const auto& event : m_log.events())
        EXPECT_TRUE(event.path == root + "/kept.txt" || event.path.starts_with(root + "/marker-")) << event.path;

    // Renamed to an ordinary name, an excluded folder is watched from then on.
    std::filesystem::rename(expansion, root + "/Expanded");
    EXPECT_TRUE(m_log.waitForArrival(root + "/Expanded"));
    writeFile(root + "/Expanded/deep/later.txt", "");
    EXPECT_TRUE(m_log.waitForArrival(root + "/Expanded/deep/later.txt"));
    // A download renamed to its final name arrives then.
    std::filesystem::rename(root + "/movie.mkv.part", root + "/movie.mkv");
    EXPECT_TRUE(m_log.waitForArrival(root + "/movie.mkv"));
}

TEST_F(FileWatcherTest, NestedRootsShareWatchesAndOutliveEachOther)
{
    const auto outer = m_temp.path();
    const auto inner = outer + "/inner";
    std::filesystem::create_directories(inner);
    m_watcher.add(outer);
    m_watcher.add(inner);
    m_watcher.add(inner);
    writeFile(inner + "/once.txt", "");
    sync(outer);
    EXPECT_EQ(m_log.count(arrived(inner + "/once.txt")), 1u);

    m_watcher.remove(outer);
    writeFile(outer + "/outside-inner.txt", "");
    writeFile(inner + "/still.txt", "");
    EXPECT_TRUE(m_log.waitForArrival(inner + "/still.txt"));
    sync(inner);
    EXPECT_EQ(m_log.count(arrived(outer + "/outside-inner.txt")), 0u);

    m_watcher.remove(inner);
    m_watcher.remove(inner);
    m_watcher.add(outer);
    writeFile(inner + "/again.txt", "");
    EXPECT_TRUE(m_log.waitForArrival(inner + "/again.txt"));
}

TEST_F(FileWatcherTest, WriteActivityFollowsOpenWritersOnly)
{
    const auto root = m_temp.path();
    writeFile(root + "/existing.txt", "x");
    m_watcher.add(root);
    const auto& activity = m_watcher.writeActivity();

    const auto download = root + "/download.iso";
    const int fd = open(download.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    ASSERT_TRUE(m_log.waitForArrival(download));
    EXPECT_TRUE(activity.isBusy(download));
    EXPECT_TRUE(activity.isBusy(root));

    // Renamed while open: the close comes under the new name.
    std::filesystem::rename(download, root + "/final.iso");
    ASSERT_TRUE(m_log.waitForArrival(root + "/final.iso"));
    EXPECT_FALSE(activity.isBusy(download));
    EXPECT_TRUE(activity.isBusy(root + "/final.iso"));
    close(fd);

    // Links never see a close-after-write; they must not stay busy.
    ASSERT_EQ(link((root + "/existing.txt").c_str(), (root + "/hard.txt").c_str()), 0);
    ASSERT_EQ(symlink("existing.txt", (root + "/soft.txt").c_str()), 0);
    // Nor does a file written unnamed and then linked into place: its
    // writer was never seen opening it under its name.
    const int unnamed = open(root.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    // Not every file system has unnamed files.
    ASSERT_TRUE(unnamed >= 0 || errno == EOPNOTSUPP) << std::strerror(errno);
    if (unnamed >= 0) {
        ASSERT_EQ(write(unnamed, "abc", 3), 3);
        const auto handle = "/proc/self/fd/" + std::to_string(unnamed);
        ASSERT_EQ(linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, (root + "/linked.txt").c_str(), AT_SYMLINK_FOLLOW), 0);
        close(unnamed);
    }
    sync(root);
    EXPECT_FALSE(activity.isBusy(root + "/final.iso"));
    EXPECT_FALSE(activity.isBusy(root + "/hard.txt"));
    EXPECT_FALSE(activity.isBusy(root + "/soft.txt"));
    EXPECT_FALSE(activity.isBusy(root + "/linked.txt"));

    // Appending to an existing file makes it busy until closed.
    const int append = open((root + "/existing.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(append, 0);
    ASSERT_EQ(write(append, "more", 4), 4);
    sync(root);
    EXPECT_TRUE(activity.isBusy(root + "/existing.txt"));
    close(append);
    sync(root);
    EXPECT_FALSE(activity.isBusy(root));
}

TEST(FileWatcherErrors, UnreadableFolderIsReportedAsAnError)
{
    TempDir temp;
    const auto root = temp.path();
    std::filesystem::create_directories(root + "/locked");
    chmod(root.c_str(), 0755);
    chmod((root + "/locked").c_str(), 0);
    const auto expected = "Could not watch \"" + root + "/locked\": Permission denied.";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The superuser may read every folder, so the watcher runs as nobody in a
    // child process then.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && setuid(65534) != 0)
                std::_Exit(2);
            EventLog log;
            FileWatcher watcher([&](const FileWatcherEvent& event) { log.add(event); });
            watcher.setErrorHandler([&](const std::string& message) { log.addError(message); });
            watcher.add(root);
            std::_Exit(log.waitForError() && log.errors().front() == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// Deliveries in virtual time: the watcher's tasks run only when the test
// runs them, and the latency window passes only when the test moves time.
class FileWatcherDelivery : public ::testing::Test {
protected:
    FileWatcherDelivery()
        : m_watcher(std::make_unique<FileWatcher>(
              [this](const FileWatcherEvent& event) { m_log.add(event); }, FileWatcherOptions { 300ms, &m_delivery }))
    {
        m_watcher->setWriterClosedHandler([this](const std::string& path) { m_closed.push_back(path); });
        m_watcher->add(m_temp.path());
    }

    // Writes an empty file and runs what the reader posts for it, with time
    // standing still. The reader posts the records in as many tasks as it
    // happened to read them in, so the file's creation and its close may
    // come in one task or in two, after a late task of an earlier file: a
    // count of tasks cannot tell whose they are. The close is read after the
    // creation, so once the close is handed over the arrival is too.
    bool writeAndHandOver(const std::string& name)
    {
        const auto path = m_temp / name;
        writeFile(path, "");
        const auto deadline = std::chrono::steady_clock::now() + EventLog::generousTimeout;
        while (std::find(m_closed.begin(), m_closed.end(), path) == m_closed.end()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || !m_delivery.waitForDue(left))
                return false;
            m_delivery.runUntilIdle();
        }
        return true;
    }

    TempDir m_temp;
    EventLog m_log;
    ManualExecutor m_delivery;
    // Written by the handler, which runs on the test's thread.
    std::vector<std::string> m_closed;
    std::unique_ptr<FileWatcher> m_watcher;
};

} // namespace

TEST_F(FileWatcherDelivery, FirstEventAtOnceTheNextAfterTheLatencyWindow)
{
    ASSERT_TRUE(writeAndHandOver("one.txt"));
    EXPECT_EQ(m_log.events(), std::vector<FileWatcherEvent> { arrived(m_temp / "one.txt") });

    ASSERT_TRUE(writeAndHandOver("two.txt"));
    EXPECT_EQ(m_log.events().size(), 1u) << "inside the window events wait";
    m_delivery.advance(300ms);
    EXPECT_EQ(m_log.events(),
        (std::vector<FileWatcherEvent> { arrived(m_temp / "one.txt"), arrived(m_temp / "two.txt") }));
}

TEST(FileWatcherSetup, NoInotifyInstanceIsReportedOnEveryAdd)
{
    TempDir temp;
    EventLog log;
    // Without a free descriptor the watcher cannot get its inotify instance.
    auto watcher = withNoFreeDescriptor(
        [&] { return std::make_unique<FileWatcher>([&](const FileWatcherEvent& event) { log.add(event); }); });

    watcher->setErrorHandler([&](const std::string& message) { log.addError(message); });
    watcher->add(temp.path());
    ASSERT_TRUE(log.waitForError());
    EXPECT_EQ(log.errors().front(),
        "Could not start watching folders: the system limit on inotify instances or open "
        "files is reached. Raise fs.inotify.max_user_instances, then restart Mirabo.");
    watcher->remove(temp.path());
    watcher.reset();
    EXPECT_TRUE(log.events().empty());
}

TEST_F(FileWatcherDelivery, NothingIsDeliveredAfterTheWatcherIsGone)
{
    ASSERT_TRUE(writeAndHandOver("one.txt"));
    // two.txt waits in the latency window; three.txt's task has not run.
    // The root is the instance's first watch.
    ASSERT_TRUE(writeAndHandOver("two.txt"));
    m_watcher->injectKernelEvents(encodeInotifyEvent({ 1, IN_CREATE, 0, "three.txt" }));
    ASSERT_TRUE(m_delivery.waitForDue(0ms));
    m_watcher.reset();
    m_delivery.advance(1s);
    EXPECT_EQ(m_log.events(), std::vector<FileWatcherEvent> { arrived(m_temp / "one.txt") });
}

TEST_F(FileWatcherTest, TouchingAFileLeavesItIdle)
{
    const auto root = m_temp.path();
    for (const auto* name : { "/old.txt", "/older.txt", "/read-only.txt" })
        writeFile(root + name, "x");
    // touch -m on a file it may not write sets the time by path: the kernel
    // reports a modification, and no close ever follows. Its owner may do
    // that, so as the superuser the file is given to nobody, who runs touch.
    const auto readOnly = root + "/read-only.txt";
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    std::vector<std::string> touchReadOnly { "touch", "-m", readOnly };
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
        ASSERT_EQ(chown(readOnly.c_str(), 65534, 65534), 0);
        touchReadOnly.insert(touchReadOnly.begin(), { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
    }
    // The marker that tells when the watcher has caught up is itself busy
    // until its writer closes it, so it is made outside the folder checked.
    TempDir markers;
    m_watcher.add(root);
    m_watcher.add(markers.path());
    const auto& activity = m_watcher.writeActivity();

    // Otherwise touch opens the file for writing, sets the times, and closes
    // it without writing.
    for (const auto& arguments : std::vector<std::vector<std::string>> {
             { "touch", "-m", root + "/old.txt" },
             { "touch", root + "/older.txt" },
             { "touch", root + "/new.txt" },
             { "touch", "-m", "-d", "2001-01-01", root + "/old.txt" },
             touchReadOnly,
         })
        ASSERT_EQ(runProgram(arguments), 0) << arguments.back();
    // The same by a program that sets only the time by path.
    const timespec times[2] = { { 0, UTIME_OMIT }, { 0, UTIME_NOW } };
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/older.txt").c_str(), times, 0), 0);
    sync(markers.path());
    for (const auto* name : { "/old.txt", "/older.txt", "/new.txt", "/read-only.txt", "" })
        EXPECT_FALSE(activity.isBusy(root + name)) << name;
}
