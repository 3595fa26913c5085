#pragma once

#include "platform/MoveIntentLog.h"

#include <cstdint>
#include <string>
#include <vector>

struct stat;

namespace mirabo::fileops {

// The Linux building blocks of moves and copies that never replace an item.
// Every failure is a FileSystemError.

// Whether anything, a dangling symbolic link included, has this name.
bool exists(const std::string& path);

// "report.pdf", 2 -> "report (2).pdf"; "Photos", 1 -> "Photos (1)";
// ".env", 1 -> ".env (1)": the numbered forms of a taken name.
std::string numberedName(const std::string& fileName, uint64_t number);

// Renames within one file system without ever replacing `to`. Returns 0 or
// the errno of the failure (EEXIST when the name is taken, EXDEV across file
// systems). Falls back to linkThenUnlink or renameOverReservation where the
// file system lacks RENAME_NOREPLACE.
int renameNoReplace(const std::string& from, const std::string& to);

// For non-folders on file systems without RENAME_NOREPLACE: link(2) fails
// on a taken name, so no item is ever replaced. Returns 0 or errno.
int linkThenUnlink(const std::string& from, const std::string& to);

// Last resort: takes `to` with an exclusive create (a file, or a folder for
// a folder) and renames over that reservation of our own. Returns 0 or errno.
int renameOverReservation(const std::string& from, const std::string& to);

// One item copied by copyTree, with what it was when copied, so that a move
// across file systems removes only what it really copied.
struct CopiedEntry {
    std::string path; // in the source tree
    bool isFolder = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
};

// Copies `from` to the new name `to`, which must not exist. Symbolic links
// are copied as links and never followed; folders are created exclusively
// and filled; modes, times and extended attributes (tags) are kept, and
// every file and folder is flushed to disk. Entries are recorded in pre-order.
void copyTree(const std::string& from, const std::string& to, std::vector<CopiedEntry>* copied = nullptr);

// What `lstat` says of an item, as a move across file systems records it.
ItemFingerprint fingerprint(const struct stat& info);

// Removes the entries of `copied` (children before their folder), but only
// those that are unchanged since they were copied: a file written or added
// meanwhile stays, and the removal fails instead of losing it.
void removeCopiedSource(const std::vector<CopiedEntry>& copied);

// Removes an item and, for a folder, everything in it; links are removed,
// never followed.
void removeTree(const std::string& path);

// A hidden name beside `target` for an item being assembled.
std::string temporarySibling(const std::string& target);

// The absolute path with every symbolic link in its existing part resolved;
// the missing rest is kept as written, since a folder that does not exist
// yet can still lie behind a link.
std::string resolvedPath(const std::string& path);

// Whether `path` is `folder` or lies below it, compared by whole components
// (so /AB does not count as inside /A).
bool isSameOrInside(const std::string& path, const std::string& folder);

// Flushes a folder's entries to disk (best effort).
void syncFolder(const std::string& folder);

} // namespace mirabo::fileops
