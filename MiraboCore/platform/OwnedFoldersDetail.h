#pragma once

// What the parts of OwnedFolders share: the checks of an item that the kept
// files repeat, and the look-and-remove steps of the kept files that locks
// take too. Not for use outside OwnedFolders.

#include "platform/Accounts.h"
#include "platform/OwnedFolders.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace mirabo::OwnedFolders::detail {

struct AccessEntry {
    unsigned tag;
    unsigned permissions;
    unsigned id;
};

// Where an item stands: the folder (or file) checked, reached through links
// or not, or one on the way to it.
enum class Place { checked, onTheWay };

// What is wrong with an item, in two halves of the message: what another
// user can do to it, and what takes it from them.
struct Fault {
    std::string problem;
    std::string mend;
};

// Each round ends in a file, or finds that someone was quicker. Round after
// round means a file system that stamps the files made here with another
// owner, or a process of root's that keeps replacing the file.
constexpr int rounds = 16;

// The walk and the checks of folders (OwnedFolders.cpp).
std::string shellQuoted(std::string_view text);
std::string userCalled(uid_t user);
std::string kindOf(const struct stat& status);
std::string nonFileKind(const struct stat& status);
std::vector<AccessEntry> accessListOf(int fd, const std::string& path);
std::optional<Fault> openFault(
    const std::string& path, int fd, const struct stat& status, Place place, const Accounts& accounts);
std::string refusal(const Use& use, std::string_view target, const std::string& subject, const Fault& fault);
std::string linkTarget(int link, const std::string& path);

// The files kept in a checked folder (OwnedFoldersKept.cpp).
bool sameFile(const struct stat& one, const struct stat& other);
int removeFound(int folder, const char* name, const struct stat& seen);
bool othersMayOpen(int fd, const std::string& path, const struct stat& status);
int setMode(int fd, mode_t mode);

} // namespace mirabo::OwnedFolders::detail
