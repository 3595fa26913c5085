#include "StoreTestSupport.h"

#include "storage/ItemJournal.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// A disk that keeps, for every file, what it held at its last sync, and
// that can be cut like a power supply: each file is then left as it was at
// its last sync or, where the cut's choice says so, with its unsynced
// writes too (a disk may write back any file before it is asked to). The
// store's SQLite layer and the journal's file layer both report to it.
class SimulatedDisk {
public:
    using Image = std::map<std::string, std::optional<std::string>>;

    // Everything now in the folder counts as on the disk; the cut comes at
    // the `cutAt`-th write, truncation or sync from here on.
    void start(const std::string& folder, int64_t cutAt, std::function<bool(const std::string&)> keepsUnsynced)
    {
        m_folder = folder;
        m_durable.clear();
        for (const auto& file : std::filesystem::directory_iterator(folder))
            m_durable[file.path().string()] = readFile(file.path().string());
        m_operations = 0;
        m_cutAt = cutAt;
        m_keepsUnsynced = std::move(keepsUnsynced);
        m_image.reset();
    }

    // Before each write, truncation, removal or sync: at the cut, the disk
    // is what the operations before it left.
    void operation()
    {
        if (++m_operations == m_cutAt)
            cut();
    }
    // Until the next start, nothing is cut.
    void stop()
    {
        m_cutAt = -1;
        m_image.reset();
    }
    void synced(const std::string& path)
    {
        if (!m_image)
            m_durable[path] = readFile(path);
    }
    bool isCut() const { return m_image.has_value(); }
    int64_t operations() const { return m_operations; }

    // Puts the folder back as the cut left it.
    void restore()
    {
        ASSERT_TRUE(m_image);
        for (const auto& file : std::filesystem::directory_iterator(m_folder))
            std::filesystem::remove(file.path());
        for (const auto& [path, bytes] : *m_image) {
            if (bytes)
                writeFile(path, *bytes);
        }
    }

private:
    void cut()
    {
        Image image = m_durable;
        for (const auto& file : std::filesystem::directory_iterator(m_folder)) {
            const auto path = file.path().string();
            if (m_keepsUnsynced(path))
                image[path] = readFile(path);
        }
        for (auto& [path, bytes] : image) {
            if (m_keepsUnsynced(path) && !std::filesystem::exists(path))
                bytes.reset();
            // The shared-memory index is rebuilt from the log by the first
            // connection after a restart.
            if (path.ends_with("-shm"))
                bytes.reset();
        }
        m_image = std::move(image);
    }

    std::string m_folder;
    Image m_durable;
    int64_t m_operations = 0;
    int64_t m_cutAt = -1;
    std::function<bool(const std::string&)> m_keepsUnsynced;
    std::optional<Image> m_image;
};

SimulatedDisk disk;

// The system's SQLite layer, with every write, truncation, removal and sync
// reported to the simulated disk. A sync goes no further: the disk is the
// simulation's.
namespace vfs {

struct File {
    sqlite3_file base;
    sqlite3_file* real;
    std::string* path;
};

sqlite3_vfs* system()
{
    static sqlite3_vfs* found = sqlite3_vfs_find(nullptr);
    return found;
}

sqlite3_file* real(sqlite3_file* file)
{
    return reinterpret_cast<File*>(file)->real;
}

int close(sqlite3_file* file)
{
    auto* own = reinterpret_cast<File*>(file);
    const int result = own->real->pMethods->xClose(own->real);
    sqlite3_free(own->real);
    delete own->path;
    return result;
}
int read(sqlite3_file* file, void* buffer, int size, sqlite3_int64 at)
{
    return real(file)->pMethods->xRead(real(file), buffer, size, at);
}
int write(sqlite3_file* file, const void* buffer, int size, sqlite3_int64 at)
{
    disk.operation();
    return real(file)->pMethods->xWrite(real(file), buffer, size, at);
}
int truncate(sqlite3_file* file, sqlite3_int64 size)
{
    disk.operation();
    return real(file)->pMethods->xTruncate(real(file), size);
}
int sync(sqlite3_file* file, int)
{
    disk.operation();
    disk.synced(*reinterpret_cast<File*>(file)->path);
    return SQLITE_OK;
}
int fileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return real(file)->pMethods->xFileSize(real(file), size);
}
int lock(sqlite3_file* file, int level)
{
    return real(file)->pMethods->xLock(real(file), level);
}
int unlock(sqlite3_file* file, int level)
{
    return real(file)->pMethods->xUnlock(real(file), level);
}
int checkReserved(sqlite3_file* file, int* out)
{
    return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int fileControl(sqlite3_file* file, int op, void* arg)
{
    return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int sectorSize(sqlite3_file* file)
{
    return real(file)->pMethods->xSectorSize(real(file));
}
int characteristics(sqlite3_file* file)
{
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int shmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out)
{
    return real(file)->pMethods->xShmMap(real(file), page, size, extend, out);
}
int shmLock(sqlite3_file* file, int offset, int count, int flags)
{
    return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
}
void shmBarrier(sqlite3_file* file)
{
    real(file)->pMethods->xShmBarrier(real(file));
}
int shmUnmap(sqlite3_file* file, int deleteFlag)
{
    return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}

const sqlite3_io_methods methods = { 2, close, read, write, truncate, sync, fileSize, lock, unlock, checkReserved,
    fileControl, sectorSize, characteristics, shmMap, shmLock, shmBarrier, shmUnmap, nullptr, nullptr };

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* own = reinterpret_cast<File*>(file);
    own->base.pMethods = nullptr;
    own->real = static_cast<sqlite3_file*>(sqlite3_malloc(system()->szOsFile));
    if (!own->real)
        return SQLITE_NOMEM;
    const int result = system()->xOpen(system(), name, own->real, flags, outFlags);
    if (result != SQLITE_OK) {
        if (own->real->pMethods)
            own->real->pMethods->xClose(own->real);
        sqlite3_free(own->real);
        return result;
    }
    own->path = new std::string(name ? name : "");
    own->base.pMethods = &methods;
    return SQLITE_OK;
}

int remove(sqlite3_vfs*, const char* name, int syncDirectory)
{
    disk.operation();
    return system()->xDelete(system(), name, syncDirectory);
}

const char* name = "mirabo-power-cut";

void registerOnce()
{
    static sqlite3_vfs layer = [] {
        sqlite3_vfs copy = *system();
        copy.szOsFile = sizeof(File);
        copy.zName = name;
        copy.xOpen = open;
        copy.xDelete = remove;
        copy.pNext = nullptr;
        return copy;
    }();
    static const int registered = sqlite3_vfs_register(&layer, 0);
    ASSERT_EQ(registered, SQLITE_OK);
}

} // namespace vfs

// The journal's files, on the same simulated disk.
class SimulatedJournalFiles final : public JournalFileLayer {
public:
    int open(int folder, const std::string& path) override
    {
        const int fd = system().open(folder, path);
        if (fd >= 0)
            m_paths[fd] = path;
        return fd;
    }
    void close(int fd) override
    {
        m_paths.erase(fd);
        system().close(fd);
    }
    ssize_t append(int fd, const char* bytes, size_t size) override
    {
        disk.operation();
        return system().append(fd, bytes, size);
    }
    ssize_t read(int fd, char* buffer, size_t size, off_t at) override { return system().read(fd, buffer, size, at); }
    int truncate(int fd, off_t size) override
    {
        disk.operation();
        return system().truncate(fd, size);
    }
    int datasync(int fd) override
    {
        disk.operation();
        disk.synced(m_paths.at(fd));
        return 0;
    }
    off_t size(int fd) override { return system().size(fd); }
    int rename(const std::string& from, const std::string& to) override
    {
        disk.operation();
        return system().rename(from, to);
    }

private:
    std::map<int, std::string> m_paths;
};

RecordedItem item(int index)
{
    const auto name = std::to_string(index);
    HistoryEntry e = entry("H" + name, "/in/" + name + ".pdf", "/out/" + name + ".pdf");
    e.undo = JSONValue(JSONValue::Object { { "kind", "move" }, { "from", e.originalPath }, { "to", e.resultPath } });
    e.reversible = true;
    e.resultVolumeId = 66306;
    e.resultFileId = index;
    return { { e }, { WatchedPathState { e.resultPath, 66306, index, "9-1-" + name, "2024-05-01T10:00:00Z" } } };
}

// What a run of `items` items did up to the cut, in items: how many it had
// recorded and how many were stored in the tables, and every count of
// stored items it passed through, cut or not.
struct RunUpToCut {
    size_t recorded = 0;
    size_t stored = 0;
    std::set<size_t> groupEnds { 0 };
    int64_t operations = 0;
    // The operations made by the end of the long item.
    int64_t operationsAfterLongItem = 0;
};

// How long the long item takes: a large copy to another disk.
constexpr auto longItem = std::chrono::seconds(10);

// A Run Now's work on the store: item after item recorded, and the waiting
// items stored whenever the run pauses (every `pauseEvery` items) besides
// the groups the store makes by itself. The items take no time, on the
// store's clock, but the one after item `longItemAfter`, which takes
// `longItem`.
RunUpToCut recordRun(const std::string& folder, int items, int pauseEvery, std::optional<int> longItemAfter,
    int64_t cutAt, const std::function<bool(const std::string&)>& keepsUnsynced)
{
    // A store made once and copied: making one is most of a short run.
    static const std::string made = [] {
        TempDir dir;
        Database(dir / "mirabo.db");
        return readFile(dir / "mirabo.db");
    }();
    writeFile(folder + "/mirabo.db", made);
    SimulatedJournalFiles journalFiles;
    ManualExecutor clock;
    RunUpToCut run;
    disk.stop();
    auto db
        = std::make_unique<Database>(folder + "/mirabo.db", Database::FileLayers { vfs::name, &journalFiles }, &clock);
    disk.start(folder, cutAt, keepsUnsynced);
    const auto note = [&](size_t recorded) {
        const auto stored = recorded - db->waitingItems().waiting();
        run.groupEnds.insert(stored);
        if (!disk.isCut()) {
            run.recorded = recorded;
            run.stored = stored;
        }
    };
    for (int index = 0; index < items; ++index) {
        const auto finished = item(index);
        db->waitingItems().record(finished.entries, finished.states);
        note(static_cast<size_t>(index) + 1);
        if ((index + 1) % pauseEvery == 0) {
            db->waitingItems().commit();
            note(static_cast<size_t>(index) + 1);
        }
        if (index == longItemAfter) {
            clock.advance(longItem);
            note(static_cast<size_t>(index) + 1);
            run.operationsAfterLongItem = disk.operations();
        }
    }
    run.operations = disk.operations();
    db.reset();
    return run;
}

bool noneKept(const std::string&)
{
    return false;
}

struct Choice {
    const char* name;
    std::function<bool(const std::string&)> keepsUnsynced;
};

// Which files keep their unsynced writes at the cut.
std::vector<Choice> choices()
{
    const auto is = [](const char* suffix) { return [=](const std::string& path) { return path.ends_with(suffix); }; };
    return {
        { "every unsynced write lost", noneKept },
        { "every unsynced write kept", [](const std::string&) { return true; } },
        { "only the journal's unsynced writes kept", is("-items") },
        { "only the log's unsynced writes kept", is("-wal") },
    };
}

} // namespace

// Cut at every write, truncation and sync of a run, with each choice of
// which files keep their unsynced writes. After the cut:
// - the tables hold whole groups: the first N items for an N at which a
//   group ended;
// - after the start that follows, the store holds the first K items, each
//   whole, with K at least the number whose group was stored before the
//   cut: only items recorded since the last stored group are lost.
TEST(PowerCutTest, ACutLosesOnlyTheItemsSinceTheLastStoredGroupAndNeverHalfAGroup)
{
    vfs::registerOnce();
    constexpr int items = 30;
    constexpr int pauseEvery = 7;
    // Its group is stored by the store's timer, while the run is busy.
    constexpr int longItemAfter = 10;
    const auto total = [&] {
        TempDir dir;
        return recordRun(dir.path(), items, pauseEvery, longItemAfter, -1, noneKept).operations;
    }();
    ASSERT_GT(total, items);
    std::printf("%lld operations\n", static_cast<long long>(total));

    for (int64_t cutAt = 1; cutAt <= total; ++cutAt) {
        for (const auto& choice : choices()) {
            SCOPED_TRACE(std::string(choice.name) + ", cut at operation " + std::to_string(cutAt) + " of "
                + std::to_string(total));
            TempDir dir;
            const auto run = recordRun(dir.path(), items, pauseEvery, longItemAfter, cutAt, choice.keepsUnsynced);
            disk.restore();
            disk.stop();
            const auto dbPath = dir / "mirabo.db";

            // The checks read through the simulated disk too, uncut: it
            // spares them the real disk's syncs.
            std::vector<std::string> inTables;
            {
                SQLiteConnection raw(dbPath, SQLiteConnection::Access::readWrite, vfs::name);
                SQLiteStatement read(
                    raw.handle(), "SELECT id FROM action_history ORDER BY CAST(substr(id, 2) AS INTEGER)");
                while (read.step())
                    inTables.push_back(read.text(0));
            }
            EXPECT_TRUE(run.groupEnds.contains(inTables.size())) << inTables.size() << " items in the tables";
            for (size_t index = 0; index < inTables.size(); ++index)
                EXPECT_EQ(inTables[index], "H" + std::to_string(index));

            SimulatedJournalFiles journalFiles;
            Database db(dbPath, Database::FileLayers { vfs::name, &journalFiles });
            EXPECT_EQ(db.waitingItems().unreadableJournalItems(), 0u);
            const auto stored = db.history().count(std::nullopt);
            EXPECT_GE(stored, static_cast<int64_t>(run.stored));
            EXPECT_LE(stored, static_cast<int64_t>(run.recorded) + 1);
            for (int index = 0; index < items; ++index) {
                const auto expected = item(index);
                const auto entry = db.history().get(expected.entries[0].id);
                const auto state = db.watchedPaths().get(expected.states[0].path);
                if (index < stored) {
                    ASSERT_TRUE(entry.has_value()) << "item " << index;
                    EXPECT_EQ(*entry, expected.entries[0]);
                    EXPECT_EQ(state, expected.states[0]);
                } else {
                    EXPECT_FALSE(entry.has_value()) << "item " << index;
                    EXPECT_FALSE(state.has_value()) << "item " << index;
                }
            }
            if (HasFailure())
                return;
        }
    }
}

// A run busy with one item for long (a large copy to another disk) leaves
// the items it finished before it in the journal, which is not synced item
// by item. Their files are already moved: a cut while the long item is
// under way must not take their history, once their group is a quarter of
// a second old.
TEST(PowerCutTest, TheItemsFinishedBeforeALongItemOutliveACutDuringIt)
{
    vfs::registerOnce();
    constexpr int items = 12;
    constexpr int longItemAfter = 4;
    const auto longItemUnderWay = [&] {
        TempDir dir;
        return recordRun(dir.path(), items, items, longItemAfter, -1, noneKept).operationsAfterLongItem;
    }();

    for (const auto& choice : choices()) {
        SCOPED_TRACE(choice.name);
        TempDir dir;
        // At the first write after the long item began, its quarter second
        // and much more past.
        recordRun(dir.path(), items, items, longItemAfter, longItemUnderWay + 1, choice.keepsUnsynced);
        disk.restore();
        disk.stop();
        SimulatedJournalFiles journalFiles;
        Database db(dir / "mirabo.db", Database::FileLayers { vfs::name, &journalFiles });
        for (int index = 0; index <= longItemAfter; ++index) {
            const auto expected = item(index);
            EXPECT_EQ(db.history().get(expected.entries[0].id), expected.entries[0]) << "item " << index;
            EXPECT_EQ(db.watchedPaths().get(expected.states[0].path), expected.states[0]) << "item " << index;
        }
    }
}
