#pragma once

#include <string>
#include <string_view>

namespace mirabo::zip {

inline constexpr const char* kExpandFailurePrefix = "Could not uncompress ZIP archive: ";
inline constexpr const char* kInvalidEntryMessage = "ZIP archive contains an invalid entry path.";
inline constexpr const char* kOverlappingEntriesMessage = "ZIP archive contains overlapping entries.";
inline constexpr std::string_view kAppleMetadataFolder = "__MACOSX";

// How the work folder's top-level items reach their final place. Relative
// link targets are judged there, not in the work folder: a single
// top-level folder may be renamed to a numbered variant on its way out,
// and a link that climbs out of it would then point at a neighbour.
enum class ResultLayout {
    // Every top-level item moves into one new folder.
    container,
    // The one top-level item becomes the result itself.
    singleItem,
};

// Expands the archive into `workDir`, an empty folder that only we use.
//
// Before anything is written, every entry is checked: a name with a ".."
// piece, a leading "/" or a NUL is refused with kInvalidEntryMessage; a
// symbolic link with an absolute target, or a relative one that leaves
// the result (see ResultLayout) is refused; so is an archive whose declared sizes
// exceed the free space. Files are then created through folder
// descriptors with O_NOFOLLOW and O_EXCL, never through a link, and links
// are made only after every file has been written. Checksums are
// verified, an entry that yields more bytes than it declares is cut off,
// and setuid, setgid and sticky bits are dropped from stored modes.
//
// Throws ActionError: kInvalidEntryMessage, or kExpandFailurePrefix
// followed by the reason. What was written so far stays in `workDir`.
void expandZipArchive(const std::string& archivePath, const std::string& workDir, ResultLayout layout);

} // namespace mirabo::zip
