#pragma once

#include "model/ModelValues.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// What a run keeps of one finished item: its history rows and the watcher's
// records that go with them.
struct RecordedItem {
    std::vector<HistoryEntry> entries;
    std::vector<WatchedPathState> states;

    friend bool operator==(const RecordedItem&, const RecordedItem&) = default;
};

// The file operations the journal makes, each the system call of the same
// name with its result and errno. Tests put a simulated disk in their place.
class JournalFileLayer {
public:
    virtual ~JournalFileLayer() = default;
    // Opens `path` for reading and appending, creating the file when
    // missing, in `folder`: the store's checked folder, or -1 for the folder
    // of `path` opened by its name. The system's layer opens only a file of
    // the user's own, closed to others, and throws UntrustedFolderError for
    // any other (storefiles::openOwn).
    virtual int open(int folder, const std::string& path) = 0;
    virtual void close(int fd) = 0;
    virtual ssize_t append(int fd, const char* bytes, size_t size) = 0;
    virtual ssize_t read(int fd, char* buffer, size_t size, off_t at) = 0;
    virtual int truncate(int fd, off_t size) = 0;
    virtual int datasync(int fd) = 0;
    // -1 with errno on failure.
    virtual off_t size(int fd) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;

    // The real file system.
    static JournalFileLayer& system();
};

// What the journal's file held.
struct JournalContents {
    // Every record that checks out, in the order written.
    std::vector<RecordedItem> items;
    // More was damaged than a last record cut short, which is what a crash
    // while writing leaves: the file is worth keeping for a closer look.
    bool damaged = false;
    // How many items the damaged stretches held, as far as their bytes show
    // (at least one for each stretch that is more than the file's header).
    // Only a lower bound: a stretch whose records lost their markers counts
    // as one, however many it held.
    size_t unreadable = 0;
    // A damaged stretch that may or may not have held items, none of them
    // counted: bytes after an item, up to a whole file's header in the
    // middle of the file, can be an item that lost its marker as well as
    // bytes of some other file.
    bool uncounted = false;
};

// An append-only file beside the store holding the items a run finished but
// the store has not taken in yet. Each item is one write, made before the
// run touches the next item, so a process killed at any moment loses at most
// the item in hand; the store takes the items in groups, which is far
// cheaper than a commit per item, and empties the file after each group.
//
// The file starts with a header: the magic "MIRABOIJ", the format version
// and a checksum of both (16 bytes). Each record is a marker, the payload's
// length, a checksum over the length and the payload, then the payload (the
// fields of the item's rows and records, in the order of the model's field
// list). A record whose bytes changed fails its checksum and is skipped by
// its length; should the length itself be wrong, the reader finds the next
// record by its marker, so damage anywhere costs only the records it hit.
// The first version of the file had no header and records without marker;
// such a file is still read.
class ItemJournal {
public:
    static constexpr uint32_t formatVersion = 2;

    // Opens (creating when missing) the file, in `folder` as
    // JournalFileLayer::open does. Throws SQLiteError naming the file and the
    // system's reason when it cannot.
    explicit ItemJournal(std::string path, JournalFileLayer& files = JournalFileLayer::system(), int folder = -1);
    ~ItemJournal();
    ItemJournal(const ItemJournal&) = delete;
    ItemJournal& operator=(const ItemJournal&) = delete;

    const std::string& path() const { return m_path; }

    // One write. Throws SQLiteError when the item is not wholly in the file;
    // the file is then as it was before, or, should it refuse to shrink
    // back, every later append is refused until it does.
    void append(const RecordedItem& item);
    // What the file holds. Throws SQLiteError for a file written in a newer
    // format, before anything is changed.
    JournalContents read() const;
    // Makes what was appended so far survive a power cut.
    void sync();
    // Empties the file, once the store durably holds everything in it, and
    // makes the emptying durable too.
    void clear();
    // A free name to keep the file aside under, with the time in it.
    std::string asideName(std::string_view why) const;
    // Moves the file aside under that name, and starts an empty one in its
    // place.
    void keepAside(const std::string& aside);

    // A whole record, as the first in a file: header included.
    static std::string encodeFirst(const RecordedItem& item);
    static std::string encode(const RecordedItem& item);
    static std::string header();
    static JournalContents decode(std::string_view bytes);

private:
    [[noreturn]] void fail(const char* doing) const;
    void openFile();

    std::string m_path;
    JournalFileLayer& m_files;
    int m_folder;
    int m_fd = -1;
    int64_t m_size = 0;
    // A failed write left bytes the file would not give back.
    bool m_tornTail = false;
};

} // namespace mirabo
