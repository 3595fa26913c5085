#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// What a start must tell the user of what it found and set right before
// anything ran: a move left unfinished, a damaged history file.
struct StartNotice {
    std::string title;
    std::string message;

    friend bool operator==(const StartNotice&, const StartNotice&) = default;
};

// The notices of starts that the window has not shown yet
// ("mirabo.db-notices"), a file beside the store. A start writes its
// notices here, synced, before it empties or sets aside what they tell of
// (the record of moves, the damaged journal), and they stay until the
// window has shown them: a start killed before that loses none, and the
// next start shows them again.
//
// The file is a header (the magic "MRBNOTES", then the format version as a
// little-endian 32-bit number and 4 reserved bytes), then records: the
// payload's length and FNV-1a checksum (32 bits each), then the payload,
// the title and the message, each its length (32 bits) and its bytes.
class StartNotices {
public:
    static constexpr uint32_t formatVersion = 1;
    static constexpr std::string_view magic = "MRBNOTES";
    static constexpr size_t headerSize = 16;

    // Opens (creating when missing) the file at `path`, in the store's
    // checked `folder` as storefiles::openOwn does, and reads what earlier
    // starts left. A record cut short by a kill is dropped: its start had
    // not yet emptied what it told of, and the next start tells it again.
    // Throws UntrustedFolderError when the file is not to be used, and
    // SQLiteError when it cannot be opened or written, or was written by a
    // newer version of Mirabo.
    StartNotices(int folder, std::string path);
    ~StartNotices();
    StartNotices(const StartNotices&) = delete;
    StartNotices& operator=(const StartNotices&) = delete;

    // Those of earlier starts not yet shown, then this start's, in order.
    std::vector<StartNotice> pending() const;
    // On disk when this returns; a notice already pending is not kept
    // twice. Throws SQLiteError.
    void keep(const std::vector<StartNotice>& notices);
    // The window has shown them all: the file goes back to its header.
    // Throws SQLiteError.
    void shown();

    static std::string header();
    static std::string record(const StartNotice& notice);
    // The whole notices in a file's bytes. Throws SQLiteError for a newer
    // format.
    static std::vector<StartNotice> decode(
        std::string_view bytes, const std::string& path, size_t* wholeUpTo = nullptr);

private:
    [[noreturn]] void fail(const char* doing) const;

    std::string m_path;
    int m_fd = -1;
    mutable std::mutex m_mutex;
    int64_t m_size = 0;
    std::vector<StartNotice> m_pending;
};

} // namespace mirabo
