#pragma once

#include "platform/LibraryBackend.h"

#include <string>
#include <string_view>

namespace mirabo {

// Where each library keeps its files: the user's XDG music, videos and
// pictures folders.
struct LibraryFolders {
    std::string music;
    std::string tv;
    std::string photos;

    const std::string& folder(LibraryType type) const;

    // From $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs),
    // as xdg-user-dir reads it; a folder the file does not name is ~/Music,
    // ~/Videos or ~/Pictures.
    static LibraryFolders fromEnvironment();
    static LibraryFolders fromUserDirs(std::string_view userDirsText, const std::string& home);
};

// The libraries as plain folders. A playlist is an .m3u8 file in the
// library folder; an album is a subfolder of it. A file counts as already
// in the library when the library folder or one of its subfolders holds a
// regular file of the same name and size. Nothing here starts a program, so
// `launchIfNeeded` changes nothing.
class FolderLibraryBackend final : public LibraryBackend {
public:
    explicit FolderLibraryBackend(LibraryFolders folders);

    static FolderLibraryBackend fromEnvironment() { return FolderLibraryBackend(LibraryFolders::fromEnvironment()); }

    const LibraryFolders& folders() const { return m_folders; }

    // Granted when the library folder exists and can be written, or can be
    // created; denied otherwise.
    PermissionStatus access(LibraryType type, bool launchIfNeeded) override;
    PermissionStatus photosAccessStatus() const override;
    // "the folder … can't be written: <the system's reason>.", naming the
    // nearest existing folder when the library folder would have to be made.
    std::optional<std::string> accessProblem(LibraryType type) const override;

    // Playlist and album names become file names: "/" or a NUL would reach
    // other folders or cut the name short, and a leading "." gives ".",
    // ".." or a hidden file the user never sees.
    std::optional<std::string> collectionNameProblem(LibraryType type, const std::string& name) const override;

    // Music, TV: the .m3u8 files of the library folder, without the
    // extension. Photos: its real subfolders (no links), only while access
    // is granted. Hidden names, names collectionNameProblem refuses and
    // names that are not UTF-8 are left out.
    std::vector<std::string> collectionNames(LibraryType type) const override;

    bool contains(LibraryType type, const std::string& path, bool launchIfNeeded) override;
    // Removes every library copy except the file at `path` itself, which is
    // the user's original even when it lies in the library folder.
    void removeCopies(LibraryType type, const std::string& path) override;
    // Copies the file into the library folder under a free name (never
    // replacing), and then:
    // - Music, TV: appends its line to the playlist `collection`.m3u8,
    //   creating the playlist when missing;
    // - Photos: copies into the album subfolder instead when that folder
    //   exists; a missing album is not created, as with a library whose
    //   albums are looked up by title.
    void importFile(LibraryType type, const std::string& path, const std::string& collection) override;

private:
    LibraryFolders m_folders;
};

} // namespace mirabo
