#pragma once

#include "platform/MoveIntentLog.h"
#include "storage/StartNotices.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// The store's record of moves across file systems in progress
// ("mirabo.db-moves"), a file of its own beside the store so that it never
// mixes with the item journal. A move writes its intent, synced, before its
// copy takes the target's name, and marks it finished once the source is
// gone; when nothing is in progress the file is emptied back to its header.
//
// The file is a header (the magic "MRBMOVES", then the format version as a
// little-endian 32-bit number and 4 reserved bytes), then records: the
// payload's length and FNV-1a checksum (32 bits each), then the payload, a
// kind (1: begun, 2: finished), the intent's number and, for a begun move,
// the source's and the copy's fingerprints and both paths.
//
// When the store opens, each move begun and not finished is settled before
// anything runs: left alone when the copy never took the target's name, or
// the source is gone; finished when the source has the size and time it
// had when it was copied, and the target has the copy's and the source's
// bytes. Device and file numbers are not relied on, as a remount or a
// reboot changes them. Anything else leaves both items where they are, with
// a notice for the user.
class MoveIntentJournal final : public MoveIntentLog {
public:
    static constexpr uint32_t formatVersion = 1;
    static constexpr std::string_view magic = "MRBMOVES";
    static constexpr size_t headerSize = 16;
    // The title the user sees the notices under.
    static constexpr std::string_view noticeTitle = "Moves left unfinished";

    // Opens (creating when missing) the file at `path`, in the store's
    // checked `folder` as storefiles::openOwn does, and settles the moves it
    // holds. Throws UntrustedFolderError when the file is not to be used (a
    // record of another user's could make a start remove a file), and
    // SQLiteError when the file cannot be opened or written, or was written
    // by a newer version of Mirabo.
    // The notices are kept in `notices` (when given) before the file is
    // emptied, so that a kill before the window shows them loses none.
    MoveIntentJournal(int folder, std::string path, StartNotices* notices = nullptr);
    ~MoveIntentJournal() override;
    MoveIntentJournal(const MoveIntentJournal&) = delete;
    MoveIntentJournal& operator=(const MoveIntentJournal&) = delete;

    // Throws SQLiteError when the intent is not on disk.
    uint64_t begin(const MoveIntent& intent) override;
    void finished(uint64_t intent) noexcept override;

    // What the user must be told of the moves an earlier process left
    // unfinished, one message each.
    const std::vector<std::string>& notices() const { return m_notices; }
    // The moves an earlier process left unfinished that are whole now: the
    // copy at the target, the source gone. The copy is the moved item.
    const std::vector<MoveIntent>& completedAtOpen() const { return m_completed; }

    struct Contents {
        // Begun and not finished, in the order begun.
        std::vector<MoveIntent> unfinished;
        // Bytes that are not a record cut short at the end could not be read.
        bool damaged = false;
    };
    // The moves of a file's bytes. Throws SQLiteError for a newer format.
    static Contents decode(std::string_view bytes, const std::string& path);
    static std::string header();
    static std::string beginRecord(uint64_t number, const MoveIntent& intent);
    static std::string finishedRecord(uint64_t number);

    // Finishes one move or leaves it; the notice for the user, if any.
    static std::optional<std::string> settle(const MoveIntent& intent);

private:
    void append(const std::string& record, bool sync);
    void recover();
    [[noreturn]] void fail(const char* doing) const;

    std::string m_path;
    int m_folder;
    StartNotices* m_keptNotices;
    int m_fd = -1;
    std::mutex m_mutex;
    int64_t m_size = 0;
    uint64_t m_next = 1;
    std::set<uint64_t> m_open;
    std::vector<std::string> m_notices;
    std::vector<MoveIntent> m_completed;
};

} // namespace mirabo
