#pragma once

#include "model/ModelValues.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirabo {

// What a run keeps of one finished item: its history rows and the watcher's
// records that go with them.
struct RecordedItem {
    std::vector<HistoryEntry> entries;
    std::vector<WatchedPathState> states;

    friend bool operator==(const RecordedItem&, const RecordedItem&) = default;
};

// An append-only file beside the store holding the items a run finished but
// the store has not taken in yet. Each item is one write, made before the
// run touches the next item, so a process killed at any moment loses at most
// the item in hand; the store takes the items in groups, which is far
// cheaper than a commit per item, and empties the file after each group.
//
// A record is its payload's length and checksum, then the payload. A record
// cut short by a crash, the last one, fails its checksum and is dropped when
// the file is read, with everything after it.
class ItemJournal {
public:
    // Opens (creating when missing) the file. Throws SQLiteError naming the
    // file and the system's reason when it cannot.
    explicit ItemJournal(std::string path);
    ~ItemJournal();
    ItemJournal(const ItemJournal&) = delete;
    ItemJournal& operator=(const ItemJournal&) = delete;

    const std::string& path() const { return m_path; }

    // One write. Throws SQLiteError when the item is not wholly in the file;
    // the file is then as it was before.
    void append(const RecordedItem& item);
    // Every whole record in the file, in the order written.
    std::vector<RecordedItem> readAll() const;
    // Empties the file, once the store holds everything in it.
    void clear();

    static std::string encode(const RecordedItem& item);
    // The records of `bytes` up to the first one that is cut short or damaged.
    static std::vector<RecordedItem> decode(std::string_view bytes);

private:
    [[noreturn]] void fail(const char* doing) const;

    std::string m_path;
    int m_fd = -1;
    int64_t m_size = 0;
};

} // namespace mirabo
