#pragma once

#include "model/Enums.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// Whether the system lets the application use a library or control an
// application. Cases in this order: granted, denied, restricted, unknown.
enum class PermissionStatus { granted, denied, restricted, unknown };

// The media libraries (Music, TV, Photos) at the level of what imports and
// the permission rows ask of them. Calls block until the library answered.
class LibraryBackend {
public:
    virtual ~LibraryBackend() = default;

    // Whether the library may be used now, asking the user first when that
    // was never decided. Without `launchIfNeeded` nothing is started.
    virtual PermissionStatus access(LibraryType type, bool launchIfNeeded) = 0;

    // The Photos permission as it stands; never asks the user.
    virtual PermissionStatus photosAccessStatus() const = 0;

    // Why the library cannot be used now, in words an import failure can
    // carry after "Import to Music — "; none when it can.
    virtual std::optional<std::string> accessProblem(LibraryType type) const = 0;

    // Why `name` cannot serve as the playlist (Music, TV) or album (Photos)
    // of this library, or none. Asked before anything is changed, so that a
    // refused name neither removes an earlier copy nor imports the file.
    virtual std::optional<std::string> collectionNameProblem(LibraryType type, const std::string& name) const
    {
        (void)type;
        (void)name;
        return std::nullopt;
    }

    // The playlists (Music, TV) or albums (Photos) a user may pick for an
    // import, sorted by code point; empty when the library cannot be asked.
    virtual std::vector<std::string> collectionNames(LibraryType type) const
    {
        (void)type;
        return {};
    }

    // Whether the library holds the file at `path` or a copy of it.
    // Throws the library's error.
    virtual bool contains(LibraryType type, const std::string& path, bool launchIfNeeded) = 0;

    // Removes the library's copies of the file at `path`. Throws the
    // library's error.
    virtual void removeCopies(LibraryType type, const std::string& path) = 0;

    // Adds the file to the library and, when `collection` is not empty, to
    // that playlist or album. Throws the library's error.
    virtual void importFile(LibraryType type, const std::string& path, const std::string& collection) = 0;
};

} // namespace mirabo
