#pragma once

#include <cstdint>
#include <string>

namespace mirabo {

// The identity of one item as a move across file systems saw it: which file
// it was (device and file number) and, for a file, whether its contents are
// still those it had (size and modification time).
struct ItemFingerprint {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool isFolder = false;

    friend bool operator==(const ItemFingerprint&, const ItemFingerprint&) = default;
};

// A move across file systems that is about to put its copy in place: the
// item at `from`, and the complete copy that will be renamed to `to`.
struct MoveIntent {
    std::string from;
    std::string to;
    ItemFingerprint source;
    ItemFingerprint copy;

    friend bool operator==(const MoveIntent&, const MoveIntent&) = default;
};

// Where a move across file systems writes what it is doing, so that a
// process killed between putting the copy in place and removing the source
// leaves a record for the next start to finish the move by, instead of the
// item in both places. The store keeps it beside its file.
class MoveIntentLog {
public:
    virtual ~MoveIntentLog() = default;
    // On disk when this returns, or throws: the move must not go on then.
    // The number names the intent for `finished`.
    virtual uint64_t begin(const MoveIntent& intent) = 0;
    // The source is gone, or the copy never took its place. Never throws.
    virtual void finished(uint64_t intent) noexcept = 0;
};

} // namespace mirabo
