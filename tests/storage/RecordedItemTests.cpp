#include "StoreTestSupport.h"

#include "model/Enums.h"
#include "model/ModelFields.h"
#include "storage/ItemJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <thread>

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

HistoryEntry row(const std::string& id, const std::string& from, const std::string& to)
{
    HistoryEntry e = entry(id, from, to);
    e.undo = JSONValue(JSONValue::Object { { "kind", "move" }, { "from", from }, { "to", to } });
    e.reversible = true;
    e.resultVolumeId = 66306;
    e.resultFileId = 4242;
    return e;
}

WatchedPathState record(const std::string& path, std::optional<std::string> fingerprint = "9-1-2")
{
    return WatchedPathState { path, 66306, 4242, std::move(fingerprint), "2024-05-01T10:00:00Z" };
}

void appendBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// The names in the model's field list.
struct FieldNames {
    std::set<std::string> names;
    template <typename T> void operator()(std::string_view key, const T&) { names.insert(std::string(key)); }
};

// What the previous version wrote: each record the payload's length and
// checksum, then the payload, with no header.
std::string firstFormat(const RecordedItem& item)
{
    std::string out;
    const auto number = [&](uint64_t value, int size) {
        for (int byte = 0; byte < size; ++byte)
            out.push_back(static_cast<char>((value >> (8 * byte)) & 0xff));
    };
    const auto text = [&](std::string_view value) {
        number(value.size(), 4);
        out.append(value);
    };
    const auto optionalText = [&](const std::optional<std::string>& value) {
        out.push_back(value ? 1 : 0);
        if (value)
            text(*value);
    };
    const auto optionalInt = [&](const std::optional<int64_t>& value) {
        out.push_back(value ? 1 : 0);
        if (value)
            number(static_cast<uint64_t>(*value), 8);
    };
    number(item.entries.size(), 4);
    for (const auto& entry : item.entries) {
        text(entry.id);
        text(entry.batchId);
        optionalText(entry.ruleId);
        text(entry.ruleName);
        text(rawValue(entry.actionKind));
        text(entry.originalPath);
        text(entry.resultPath);
        text(entry.undo.jsonString());
        out.push_back(entry.reversible ? 1 : 0);
        text(rawValue(entry.status));
        optionalText(entry.message);
        text(entry.createdAt);
        optionalInt(entry.resultVolumeId);
        optionalInt(entry.resultFileId);
    }
    number(item.states.size(), 4);
    for (const auto& state : item.states) {
        text(state.path);
        optionalInt(state.volumeId);
        optionalInt(state.fileId);
        optionalText(state.fingerprint);
        text(state.updatedAt);
    }
    uint32_t sum = 2166136261u;
    for (const unsigned char byte : out) {
        sum ^= byte;
        sum *= 16777619u;
    }
    const auto payload = std::move(out);
    out.clear();
    number(payload.size(), 4);
    number(sum, 4);
    return out + payload;
}

} // namespace

TEST(ItemJournalTest, EveryFieldOfTheModelsFieldListRoundTrips)
{
    // One case per field, each changing that field alone from the base; the
    // list of cases must name every field the model lists, so a field added
    // there without a case here fails this test.
    struct EntryCase {
        const char* field;
        std::function<void(HistoryEntry&)> change;
    };
    const std::vector<EntryCase> entryCases {
        { "id", [](HistoryEntry& e) { e.id = ""; } },
        { "batchId", [](HistoryEntry& e) { e.batchId = "B\xFF\xFE"; } },
        { "ruleId", [](HistoryEntry& e) { e.ruleId.reset(); } },
        { "ruleId", [](HistoryEntry& e) { e.ruleId = ""; } },
        { "ruleName", [](HistoryEntry& e) { e.ruleName = std::string("nul\0inside", 10); } },
        { "actionKind", [](HistoryEntry& e) { e.actionKind = ActionKind::copyToFolder; } },
        { "originalPath", [](HistoryEntry& e) { e.originalPath = "/in/caf\xE9\x80.pdf"; } },
        { "resultPath", [](HistoryEntry& e) { e.resultPath = std::string(70000, 'x'); } },
        { "undo", [](HistoryEntry& e) { e.undo = JSONValue(); } },
        { "undo",
            [](HistoryEntry& e) {
                e.undo = JSONValue(JSONValue::Object { { "kind", "move" }, { "from", "/in/\xE9" }, { "n", -2.5 },
                    { "flag", false }, { "none", nullptr },
                    { "list", JSONValue::Array { 1, "two", JSONValue::Array {}, JSONValue::Object {} } } });
            } },
        { "reversible", [](HistoryEntry& e) { e.reversible = !e.reversible; } },
        { "status", [](HistoryEntry& e) { e.status = HistoryStatus::failed; } },
        { "message", [](HistoryEntry& e) { e.message = "could not \xE9"; } },
        { "message", [](HistoryEntry& e) { e.message = ""; } },
        { "createdAt", [](HistoryEntry& e) { e.createdAt = "2024-12-31T23:59:59Z"; } },
        { "resultVolumeId", [](HistoryEntry& e) { e.resultVolumeId.reset(); } },
        { "resultVolumeId", [](HistoryEntry& e) { e.resultVolumeId = std::numeric_limits<int64_t>::min(); } },
        { "resultFileId", [](HistoryEntry& e) { e.resultFileId.reset(); } },
        { "resultFileId", [](HistoryEntry& e) { e.resultFileId = std::numeric_limits<int64_t>::max(); } },
    };
    struct StateCase {
        const char* field;
        std::function<void(WatchedPathState&)> change;
    };
    const std::vector<StateCase> stateCases {
        { "path", [](WatchedPathState& s) { s.path = "/in/\x80\xFF"; } },
        { "volumeId", [](WatchedPathState& s) { s.volumeId.reset(); } },
        { "volumeId", [](WatchedPathState& s) { s.volumeId = -1; } },
        { "fileId", [](WatchedPathState& s) { s.fileId.reset(); } },
        { "fileId", [](WatchedPathState& s) { s.fileId = 0; } },
        { "fingerprint", [](WatchedPathState& s) { s.fingerprint.reset(); } },
        { "fingerprint", [](WatchedPathState& s) { s.fingerprint = ""; } },
        { "updatedAt", [](WatchedPathState& s) { s.updatedAt = ""; } },
    };

    const auto roundTrips = [](const RecordedItem& item, const std::string& what) {
        const auto bytes = ItemJournal::encodeFirst(item);
        const auto read = ItemJournal::decode(bytes);
        ASSERT_EQ(read.items.size(), 1u) << what;
        EXPECT_FALSE(read.damaged) << what;
        EXPECT_EQ(read.items[0], item) << what;
        // Byte for byte, not only under the texts' canonical equivalence.
        EXPECT_EQ(ItemJournal::encodeFirst(read.items[0]), bytes) << what;
    };
    std::set<std::string> coveredEntryFields;
    for (const auto& [field, change] : entryCases) {
        auto changed = row("H1", "/in/a", "/out/a");
        change(changed);
        roundTrips({ { changed }, {} }, field);
        coveredEntryFields.insert(field);
    }
    std::set<std::string> coveredStateFields;
    for (const auto& [field, change] : stateCases) {
        auto changed = record("/out/a");
        change(changed);
        roundTrips({ {}, { changed } }, field);
        coveredStateFields.insert(field);
    }
    roundTrips({}, "an item with nothing");
    roundTrips({ { row("H1", "/a", "/b"), row("H2", "/c", "/d") }, { record("/b"), record("/d") } }, "several");

    const HistoryEntry anyEntry;
    FieldNames entryFields;
    modelfields::fields(entryFields, anyEntry);
    const WatchedPathState anyState;
    FieldNames stateFields;
    modelfields::fields(stateFields, anyState);
    EXPECT_EQ(coveredEntryFields, entryFields.names);
    EXPECT_EQ(coveredStateFields, stateFields.names);
}

TEST(ItemJournalTest, AJournalOfTheFirstFormatIsRead)
{
    auto full = row("H1", "/in/caf\xE9.pdf", "/out/caf\xE9.pdf");
    full.message = "note";
    full.status = HistoryStatus::failed;
    auto bare = row("H2", "/in/b", "/in/b");
    bare.ruleId.reset();
    bare.resultVolumeId.reset();
    bare.resultFileId.reset();
    bare.undo = JSONValue();
    const RecordedItem first { { full, bare },
        { record("/out/caf\xE9.pdf"), { "/x", std::nullopt, std::nullopt, std::nullopt, "t" } } };
    const RecordedItem second { {}, { record("/in/b", std::nullopt) } };
    const auto bytes = firstFormat(first) + firstFormat(second);

    const auto read = ItemJournal::decode(bytes);
    EXPECT_EQ(read.items, (std::vector<RecordedItem> { first, second }));
    EXPECT_FALSE(read.damaged);
    // Its last record cut short is what a crash left, as before.
    const auto cut = ItemJournal::decode(bytes + firstFormat(second).substr(0, 20));
    EXPECT_EQ(cut.items.size(), 2u);
    EXPECT_FALSE(cut.damaged);
}

TEST_F(StoreTest, AJournalLeftByThePreviousVersionIsStoredAtStart)
{
    db.reset();
    writeFile(Database::journalPath(dbPath),
        firstFormat({ { row("H1", "/in/a", "/out/a") }, { record("/out/a") } })
            + firstFormat({ { row("H2", "/in/b", "/out/b") }, {} }));
    reopen();
    EXPECT_EQ(ids(db->history().list(std::nullopt, 0, std::nullopt)), (std::vector<std::string> { "H2", "H1" }));
    EXPECT_EQ(db->watchedPaths().get("/out/a"), record("/out/a"));
    EXPECT_EQ(db->waitingItems().unreadableJournalItems(), 0u);
    EXPECT_EQ(std::filesystem::file_size(Database::journalPath(dbPath)), 0u);
}

TEST_F(StoreTest, AJournalOfANewerFormatRefusesTheStartAndIsLeftAsItIs)
{
    db->history().insert({ row("H0", "/in/z", "/out/z") });
    db.reset();
    auto bytes = ItemJournal::encodeFirst({ { row("H1", "/in/a", "/out/a") }, {} });
    // Version 3, with the header's checksum to match.
    bytes[8] = 3;
    const auto header = ItemJournal::header();
    std::string newer = bytes.substr(0, 12);
    uint32_t sum = 2166136261u;
    for (const unsigned char byte : newer) {
        sum ^= byte;
        sum *= 16777619u;
    }
    for (int i = 0; i < 4; ++i)
        bytes[12 + i] = static_cast<char>((sum >> (8 * i)) & 0xff);
    writeFile(Database::journalPath(dbPath), bytes);
    const auto storeBefore = readFile(dbPath);

    try {
        Database refused(dbPath);
        FAIL() << "a journal of a newer format was read";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.message(), "item journal format version 3 is newer than supported 2");
    }
    EXPECT_EQ(readFile(Database::journalPath(dbPath)), bytes);
    EXPECT_EQ(readFile(dbPath), storeBefore);
}

TEST_F(StoreTest, ADamagedJournalGivesUpOnlyTheRecordsThatWereHitAndIsKept)
{
    constexpr int waiting = 40;
    db.reset();
    std::string whole;
    std::vector<size_t> starts;
    for (int i = 0; i < waiting; ++i) {
        const RecordedItem item {
            { row("H" + std::to_string(i), "/in/" + std::to_string(i) + ".pdf", "/out/" + std::to_string(i) + ".pdf") },
            { record("/out/" + std::to_string(i) + ".pdf") }
        };
        starts.push_back(whole.empty() ? ItemJournal::header().size() : whole.size());
        whole += whole.empty() ? ItemJournal::encodeFirst(item) : ItemJournal::encode(item);
    }
    std::mt19937 random(37);
    std::string noise(37, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(random());
    const auto flip = [&](size_t at) {
        auto bytes = whole;
        bytes[at] ^= 0x20;
        return bytes;
    };
    const auto wholeBefore = [&](size_t size) {
        int count = 0;
        for (int i = 0; i < waiting; ++i)
            count += (i + 1 < waiting ? starts[i + 1] : whole.size()) <= size ? 1 : 0;
        return count;
    };

    struct Damage {
        const char* name;
        std::string bytes;
        std::set<int> lost;
        // How many items the user is told could not be read back, as far as
        // the damaged bytes show, and whether the file is kept: a last
        // record cut short is what a kill leaves, and a file cut anywhere
        // looks the same from its bytes.
        size_t unreadable;
        bool kept;
    };
    std::set<int> secondHalf;
    for (int i = wholeBefore(whole.size() / 2); i < waiting; ++i)
        secondHalf.insert(i);
    const std::vector<Damage> table {
        { "last record cut by 5 bytes", whole.substr(0, whole.size() - 5), { waiting - 1 }, 0, false },
        { "file cut at half", whole.substr(0, whole.size() / 2), secondHalf, 0, false },
        { "one byte flipped in the first record", flip(starts[0] + 30), { 0 }, 1, true },
        { "one byte flipped in the middle record's payload", flip(starts[20] + 40), { 20 }, 1, true },
        { "one byte flipped in the middle record's length", flip(starts[20] + 5), { 20 }, 1, true },
        { "one byte flipped in the middle record's marker", flip(starts[20] + 1), { 20 }, 1, true },
        { "one byte flipped in the header", flip(3), {}, 0, true },
        { "the last record's payload flipped", flip(whole.size() - 3), { waiting - 1 }, 1, true },
        { "37 random bytes over the start", noise + whole.substr(noise.size()), { 0 }, 1, true },
        { "37 random bytes put before the start", noise + whole, {}, 0, true },
        { "four middle records overwritten by zeros",
            whole.substr(0, starts[18]) + std::string(starts[22] - starts[18], '\0') + whole.substr(starts[22]),
            { 18, 19, 20, 21 }, 1, true },
    };

    for (const auto& damage : table) {
        SCOPED_TRACE(damage.name);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove(entry.path());
        writeFile(Database::journalPath(dbPath), damage.bytes);
        reopen();

        std::set<std::string> expected;
        for (int i = 0; i < waiting; ++i) {
            if (!damage.lost.contains(i))
                expected.insert("H" + std::to_string(i));
        }
        const auto stored = ids(db->history().list(std::nullopt, 0, std::nullopt));
        EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected);
        EXPECT_EQ(stored.size(), expected.size());
        EXPECT_EQ(db->waitingItems().unreadableJournalItems(), damage.unreadable);
        if (damage.kept) {
            ASSERT_FALSE(db->waitingItems().damagedJournalCopy().empty());
            EXPECT_TRUE(
                db->waitingItems().damagedJournalCopy().starts_with(Database::journalPath(dbPath) + ".damaged-"));
            EXPECT_EQ(readFile(db->waitingItems().damagedJournalCopy()), damage.bytes);
        } else {
            EXPECT_EQ(db->waitingItems().damagedJournalCopy(), "");
        }
        EXPECT_EQ(std::filesystem::file_size(Database::journalPath(dbPath)), 0u);
        // What was read is not read again.
        reopen();
        EXPECT_EQ(db->history().count(std::nullopt), static_cast<int64_t>(expected.size()));
        EXPECT_EQ(db->waitingItems().unreadableJournalItems(), 0u);
        db.reset();
    }
    db = open();
}

TEST_F(StoreTest, RecordedItemsAreFoundByEveryReadBeforeTheirGroupIsStored)
{
    db->waitingItems().record({ row("H1", "/in/a.pdf", "/out/a.pdf") }, { record("/out/a.pdf") });
    // The first item of a group is in the journal, not yet in the tables.
    EXPECT_GT(std::filesystem::file_size(Database::journalPath(dbPath)), 0u);
    RawFile raw(dbPath);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM action_history"), 0);
    db->waitingItems().record({}, { record("/in/c.pdf") });

    EXPECT_EQ(db->watchedPaths().get("/out/a.pdf"), record("/out/a.pdf"));
    EXPECT_EQ(db->watchedPaths().paths(66306, 4242).size(), 2u);
    EXPECT_EQ(ids(db->history().list(50, 0, std::nullopt)), std::vector<std::string> { "H1" });
    EXPECT_EQ(db->history().get("H1"), row("H1", "/in/a.pdf", "/out/a.pdf"));
    // Reading stored nothing.
    EXPECT_EQ(db->waitingItems().waiting(), 2u);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM action_history"), 0);

    // Marked undone at once, not later overwritten by its recorded form.
    db->waitingItems().record({ row("H2", "/in/b.pdf", "/out/b.pdf") }, {});
    db->history().markUndone("H2");
    EXPECT_EQ(db->history().get("H2")->status, HistoryStatus::undone);
}

TEST_F(StoreTest, AWaitingRecordReplacesTheStoredRowOfItsPathForTheWatcher)
{
    // A file at /in/a.pdf was evaluated and stored; then another file took
    // its place and was evaluated too, its record still waiting.
    db->waitingItems().record({}, { WatchedPathState { "/in/a.pdf", 66306, 7, "1-1-1", "2024-05-01T09:00:00Z" } });
    db->waitingItems().commit();
    db->waitingItems().record({}, { record("/in/a.pdf") });

    EXPECT_EQ(db->watchedPaths().get("/in/a.pdf"), record("/in/a.pdf"));
    EXPECT_TRUE(db->watchedPaths().paths(66306, 7).empty());
    EXPECT_EQ(db->watchedPaths().paths(66306, 4242), std::vector<std::string> { "/in/a.pdf" });
    // The watcher asks these for every item it handles: answering them
    // leaves the group to fill.
    EXPECT_EQ(db->waitingItems().waiting(), 1u);

    db->waitingItems().commit();
    EXPECT_EQ(db->watchedPaths().get("/in/a.pdf"), record("/in/a.pdf"));
    EXPECT_TRUE(db->watchedPaths().paths(66306, 7).empty());
    EXPECT_EQ(db->watchedPaths().paths(66306, 4242), std::vector<std::string> { "/in/a.pdf" });
}

TEST_F(StoreTest, ItemsLeftInTheJournalByACrashAreStoredAtTheNextStartOnce)
{
    db->history().insert({ row("H1", "/in/a", "/out/a") });
    db->history().markUndone("H1");
    db.reset();
    {
        // What a run killed after three finished items leaves: the first
        // already stored just before, the third half written.
        ItemJournal journal(Database::journalPath(dbPath));
        journal.append({ { row("H1", "/in/a", "/out/a") }, { record("/out/a") } });
        journal.append({ { row("H2", "/in/b", "/out/b") }, { record("/out/b") } });
    }
    const auto torn = ItemJournal::encode({ { row("H3", "/in/c", "/out/c") }, {} });
    appendBytes(Database::journalPath(dbPath), torn.substr(0, torn.size() / 2));

    reopen();
    EXPECT_EQ(ids(db->history().list(std::nullopt, 0, std::nullopt)), (std::vector<std::string> { "H2", "H1" }));
    EXPECT_EQ(db->history().get("H1")->status, HistoryStatus::undone);
    EXPECT_EQ(db->history().get("H2")->status, HistoryStatus::applied);
    EXPECT_TRUE(db->watchedPaths().get("/out/b").has_value());
    EXPECT_EQ(std::filesystem::file_size(Database::journalPath(dbPath)), 0u);
    // Opening again stores nothing twice.
    reopen();
    EXPECT_EQ(db->history().count(std::nullopt), 2);
}

TEST_F(StoreTest, GroupsAreStoredWhenFullAndWhenTheStoreCloses)
{
    const auto items = static_cast<int>(WaitingItems::groupSize) + 88;
    for (int i = 0; i < items; ++i)
        db->waitingItems().record(
            { row("H" + std::to_string(i), "/in/" + std::to_string(i), "/out/" + std::to_string(i)) }, {});
    // Groups were stored without a read asking for them: a full one at the
    // latest, sooner where one grew old first.
    const auto waiting = static_cast<int>(db->waitingItems().waiting());
    EXPECT_LT(waiting, static_cast<int>(WaitingItems::groupSize));
    RawFile raw(dbPath);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM action_history"), items - waiting);
    db.reset();
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM action_history"), items);
    EXPECT_EQ(std::filesystem::file_size(Database::journalPath(dbPath)), 0u);
}

// A run may spend minutes on its next item, such as a large copy to another
// disk. The group of the items before it is stored a quarter of a second
// after its first item all the same, by the store's timer, and is seen
// from then on by a second connection.
TEST_F(StoreTest, AGroupIsStoredAQuarterOfASecondAfterItsFirstItemWithoutALaterOne)
{
    RawFile raw(dbPath);
    const auto inTables = [&] { return raw.integer("SELECT COUNT(*) FROM action_history"); };
    db->waitingItems().record({ row("H1", "/in/a", "/out/a") }, { record("/out/a") });
    groupClock.advance(100ms);
    db->waitingItems().record({ row("H2", "/in/b", "/out/b") }, {});
    groupClock.advance(WaitingItems::groupAge - 100ms - 1ms);
    EXPECT_EQ(inTables(), 0);
    groupClock.advance(1ms);
    EXPECT_EQ(inTables(), 2);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM watched_path_state"), 1);
    EXPECT_EQ(db->waitingItems().waiting(), 0u);
    EXPECT_EQ(std::filesystem::file_size(Database::journalPath(dbPath)), 0u);

    // A group the run's end stored leaves the next one its own quarter of
    // a second, counted from its own first item.
    db->waitingItems().record({ row("H3", "/in/c", "/out/c") }, {});
    groupClock.advance(200ms);
    db->waitingItems().commit();
    db->waitingItems().record({ row("H4", "/in/d", "/out/d") }, {});
    groupClock.advance(WaitingItems::groupAge - 1ms);
    EXPECT_EQ(inTables(), 3);
    groupClock.advance(1ms);
    EXPECT_EQ(inTables(), 4);

    // A store that closes with a group's timer pending stores the group as
    // it closes; the timer then does nothing.
    db->waitingItems().record({ row("H5", "/in/e", "/out/e") }, {});
    db.reset();
    EXPECT_EQ(inTables(), 5);
    groupClock.advance(1s);
    EXPECT_EQ(inTables(), 5);
    reopen();
}

// The timer stores the group on a thread no run waits on. When the store
// refuses it, the run learns it as it would had it stored the group itself,
// at its next item or at its end, even should the store take the group by
// then: it stops, and the user is told. The items wait in the journal until
// a group of them is stored.
TEST_F(StoreTest, AGroupTheTimerCouldNotStoreFailsTheRunsNextItemOrItsEnd)
{
    RawFile raw(dbPath);
    struct Next {
        const char* name;
        // The identifiers of this case's rows begin with it.
        const char* rows;
        std::function<void(const std::string& id)> call;
    };
    const std::vector<Next> table {
        { "the next item", "N",
            [&](const std::string& id) { db->waitingItems().record({ row(id, "/in/b", "/out/b") }, {}); } },
        { "the run's end", "E", [&](const std::string&) { db->waitingItems().commit(); } },
    };
    for (const auto& next : table) {
        SCOPED_TRACE(next.name);
        const std::string first = std::string(next.rows) + "1";
        const std::string second = std::string(next.rows) + "2";
        db->waitingItems().record({ row(first, "/in/a", "/out/a") }, {});
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON action_history"
                 " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
        groupClock.advance(WaitingItems::groupAge);
        EXPECT_EQ(db->waitingItems().waiting(), 1u);
        EXPECT_GT(std::filesystem::file_size(Database::journalPath(dbPath)), 0u);
        raw.exec("DROP TRIGGER refuse");
        try {
            next.call(second);
            ADD_FAILURE() << "the refused group went untold";
        } catch (const SQLiteError& error) {
            EXPECT_STREQ(error.what(), "database or disk is full");
        }

        // Told once; the next commit stores the group.
        db->waitingItems().commit();
        EXPECT_EQ(db->waitingItems().waiting(), 0u);
        EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM action_history WHERE id = '" + first + "'"), 1);
    }
}

// What the application runs: a store with a timer of its own, on the steady
// clock, which stores the group while no item comes.
TEST(WaitingGroupTest, AStoreWithATimerOfItsOwnStoresAGroupWhileNoItemComes)
{
    TempDir dir;
    const std::string path = dir / "mirabo.db";
    Database db(path);
    db.withLock([](Database& store) { store.waitingItems().record({ row("H1", "/in/a", "/out/a") }, {}); });
    RawFile raw(path);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (raw.integer("SELECT COUNT(*) FROM action_history") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM action_history"), 1);
    EXPECT_EQ(db.withLock([](Database& store) { return store.waitingItems().waiting(); }), 0u);
}

// The system's layer, but the file opened is a device that is always full:
// the system's layer itself opens nothing but a file.
class AlwaysFull final : public JournalFileLayer {
public:
    int open(int, const std::string&) override { return ::open("/dev/full", O_RDWR | O_APPEND | O_CLOEXEC); }
    void close(int fd) override { system().close(fd); }
    ssize_t append(int fd, const char* bytes, size_t size) override { return system().append(fd, bytes, size); }
    ssize_t read(int fd, char* buffer, size_t size, off_t at) override { return system().read(fd, buffer, size, at); }
    int truncate(int fd, off_t size) override { return system().truncate(fd, size); }
    int datasync(int fd) override { return system().datasync(fd); }
    off_t size(int fd) override { return system().size(fd); }
    int rename(const std::string& from, const std::string& to) override { return system().rename(from, to); }
};

TEST(ItemJournalTest, AnItemThatCannotBeWrittenIsRefusedWithTheReason)
{
    AlwaysFull full;
    ItemJournal journal("/dev/full", full);
    try {
        journal.append({ { row("H1", "/in/a", "/out/a") }, {} });
        FAIL() << "the write was taken for success";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.message(), "could not write to /dev/full: No space left on device");
    }
}

namespace {

// The real files, but the next write stops half way, as on a full disk, and
// truncations fail as often as asked.
class FailingWrites final : public JournalFileLayer {
public:
    bool halfWrite = false;
    int truncationsRefused = 0;

    int open(int folder, const std::string& path) override { return system().open(folder, path); }
    void close(int fd) override { system().close(fd); }
    ssize_t append(int fd, const char* bytes, size_t size) override
    {
        if (!std::exchange(halfWrite, false))
            return system().append(fd, bytes, size);
        const auto written = system().append(fd, bytes, size / 2);
        errno = ENOSPC;
        return written;
    }
    ssize_t read(int fd, char* buffer, size_t size, off_t at) override { return system().read(fd, buffer, size, at); }
    int truncate(int fd, off_t size) override
    {
        if (truncationsRefused > 0) {
            --truncationsRefused;
            errno = EIO;
            return -1;
        }
        return system().truncate(fd, size);
    }
    int datasync(int fd) override { return system().datasync(fd); }
    off_t size(int fd) override { return system().size(fd); }
    int rename(const std::string& from, const std::string& to) override { return system().rename(from, to); }
};

} // namespace

// A group stored, but the journal that held it could not be emptied: a
// clear or a purge must not delete while it stays, or the next start would
// store its items again and bring back history the user had cleared.
TEST(ItemJournalTest, AJournalNotEmptiedAfterItsGroupHoldsOffAClear)
{
    TempDir dir;
    FailingWrites files;
    const std::string path = dir / "mirabo.db";
    {
        ManualExecutor groupClock;
        Database db(path, Database::FileLayers { nullptr, &files }, &groupClock);
        db.waitingItems().record({ row("H1", "/in/a", "/out/a") }, {});
        files.truncationsRefused = 2;
        EXPECT_THROW(db.waitingItems().commit(), SQLiteError);
        EXPECT_THROW(db.history().clear(), SQLiteError);
        EXPECT_EQ(db.history().count(std::nullopt), 1);
        db.history().clear();
        EXPECT_EQ(db.history().count(std::nullopt), 0);
    }
    Database reopened(path);
    EXPECT_EQ(reopened.history().count(std::nullopt), 0);
}

// Run Now and the watcher append to one journal. After a write that failed
// half way, nothing is appended behind its bytes: they are taken back at
// once, or before the next append, which is refused while they stay.
TEST(ItemJournalTest, NothingIsAppendedBehindAFailedWrite)
{
    struct Case {
        int truncationsRefused;
        // How many appends after the failed one are refused.
        int refusedAfter;
    };
    for (const auto& [truncationsRefused, refusedAfter] : { Case { 0, 0 }, Case { 1, 0 }, Case { 2, 1 } }) {
        SCOPED_TRACE(truncationsRefused);
        TempDir dir;
        FailingWrites files;
        ItemJournal journal(dir / "items", files);
        const RecordedItem first { { row("H1", "/in/a", "/out/a") }, {} };
        journal.append(first);

        files.halfWrite = true;
        files.truncationsRefused = truncationsRefused;
        EXPECT_THROW(journal.append({ { row("H2", "/in/b", "/out/b") }, {} }), SQLiteError);
        const RecordedItem next { { row("H3", "/in/c", "/out/c") }, { record("/out/c") } };
        for (int i = 0; i < refusedAfter; ++i) {
            try {
                journal.append(next);
                FAIL() << "appended behind a failed write";
            } catch (const SQLiteError& error) {
                EXPECT_EQ(error.message(), "could not repair " + (dir / "items") + ": Input/output error");
            }
        }
        journal.append(next);

        const auto contents = ItemJournal::decode(readFile(dir / "items"));
        EXPECT_EQ(contents.items, (std::vector<RecordedItem> { first, next }));
        EXPECT_FALSE(contents.damaged);
    }
}

// Whether damage that shows no item may still have held some: bytes before
// the file's own header held none of its items, but bytes after an item
// that run up to a second whole file may be the next item, its marker hit.
TEST(ItemJournalTest, DamageThatShowsNoItemIsToldWhetherItMayHaveHeldSome)
{
    const auto item = [](const std::string& id) { return RecordedItem { { row(id, "/in/" + id, "/out/" + id) }, {} }; };
    const std::string junk(40, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        bool uncounted;
    };
    auto headerFlipped = ItemJournal::encodeFirst(item("H0")) + ItemJournal::encode(item("H1"));
    headerFlipped[3] ^= 1;
    const Case cases[] {
        { "bytes after an item, up to a whole file",
            ItemJournal::encodeFirst(item("H0")) + junk + ItemJournal::encodeFirst(item("H1")), true },
        { "bytes before the file", junk + ItemJournal::encodeFirst(item("H0")) + ItemJournal::encode(item("H1")),
            false },
        { "the header damaged", headerFlipped, false },
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto contents = ItemJournal::decode(each.bytes);
        EXPECT_TRUE(contents.damaged);
        EXPECT_EQ(contents.items.size(), 2u);
        EXPECT_EQ(contents.unreadable, 0u);
        EXPECT_EQ(contents.uncounted, each.uncounted);
    }
}
