#include "platform/OwnedFolders.h"

#include "model/Paths.h"
#include "platform/FileSystemError.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <endian.h>
#include <fcntl.h>
#include <fstream>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace mirabo::OwnedFolders {
namespace {

// As many links as the kernel follows in one path before ELOOP.
constexpr size_t maxLinks = 40;

std::string shellQuoted(std::string_view text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// "nobody", or "with id 1234" for an account without a name.
std::string userCalled(uid_t user)
{
    const auto name = Accounts::userName(user);
    return name ? *name : "with id " + std::to_string(user);
}

std::string groupCalled(gid_t group)
{
    const auto name = Accounts::groupName(group);
    return name ? "\"" + *name + "\"" : "with id " + std::to_string(group);
}

std::string kindOf(const struct stat& status)
{
    if (S_ISDIR(status.st_mode))
        return "folder";
    if (S_ISLNK(status.st_mode))
        return "link";
    return "file";
}

std::string nonFileKind(const struct stat& status)
{
    if (S_ISDIR(status.st_mode))
        return "folder";
    if (S_ISFIFO(status.st_mode))
        return "named pipe";
    if (S_ISSOCK(status.st_mode))
        return "socket";
    return "device";
}

FileSystemError cannotFollow(int code, const std::string& path)
{
    return FileSystemError(code, "Couldn't check the folder \"" + path + "\": " + std::strerror(code));
}

struct AccessEntry {
    unsigned tag;
    unsigned permissions;
    unsigned id;
};

// The item's access control list; empty when it has none beyond its mode.
// The descriptor may be O_PATH, which fgetxattr refuses; the kernel's own
// link to it in /proc reaches the very item without a look-up by name.
std::vector<AccessEntry> accessListOf(int fd, const std::string& path)
{
    const std::string item = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> bytes(sizeof(posix_acl_xattr_header) + 8 * sizeof(posix_acl_xattr_entry));
    for (;;) {
        const ssize_t length = ::getxattr(item.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
        if (length >= 0) {
            bytes.resize(static_cast<size_t>(length));
            break;
        }
        if (errno == ERANGE) {
            bytes.resize(bytes.size() * 2);
            continue;
        }
        // No list, or a file system that has none.
        if (errno == ENODATA || errno == EOPNOTSUPP)
            return {};
        throw cannotFollow(errno, path);
    }
    posix_acl_xattr_header header {};
    if (bytes.size() < sizeof header || (bytes.size() - sizeof header) % sizeof(posix_acl_xattr_entry) != 0)
        throw cannotFollow(EINVAL, path);
    std::memcpy(&header, bytes.data(), sizeof header);
    if (le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION)
        throw cannotFollow(EINVAL, path);
    std::vector<AccessEntry> entries;
    for (size_t at = sizeof header; at < bytes.size(); at += sizeof(posix_acl_xattr_entry)) {
        posix_acl_xattr_entry entry {};
        std::memcpy(&entry, bytes.data() + at, sizeof entry);
        entries.push_back({ le16toh(entry.e_tag), le16toh(entry.e_perm), le32toh(entry.e_id) });
    }
    return entries;
}

// Who but the owner may write in an item: the first of each kind.
struct Writers {
    bool anyone = false;
    bool group = false; // the owning group's other members
    std::optional<uid_t> user; // named in the access control list
    std::optional<gid_t> namedGroup; // the same
    bool throughGroupBits() const { return group || user || namedGroup; }
};

Writers writersOf(int fd, const std::string& path, const struct stat& status, const Accounts& accounts)
{
    Writers writers;
    writers.anyone = (status.st_mode & S_IWOTH) != 0;
    // With an access control list, the group bits of the mode are its mask,
    // the most that the owning group and every named user and group get.
    unsigned mask = ACL_READ | ACL_WRITE | ACL_EXECUTE;
    unsigned owningGroup = (status.st_mode & S_IRWXG) >> 3;
    const auto entries = accessListOf(fd, path);
    for (const auto& entry : entries) {
        if (entry.tag == ACL_MASK)
            mask = entry.permissions;
        else if (entry.tag == ACL_GROUP_OBJ)
            owningGroup = entry.permissions;
    }
    const auto writes = [&](unsigned permissions) { return (permissions & mask & ACL_WRITE) != 0; };
    writers.group = writes(owningGroup) && !accounts.groupHasNoOtherMember(status.st_gid);
    for (const auto& entry : entries) {
        if (!writes(entry.permissions))
            continue;
        if (entry.tag == ACL_USER && accounts.isAnotherUser(entry.id) && !writers.user)
            writers.user = entry.id;
        else if (entry.tag == ACL_GROUP && !writers.namedGroup && !accounts.groupHasNoOtherMember(entry.id))
            writers.namedGroup = entry.id;
    }
    return writers;
}

std::string describe(const Writers& writers, const struct stat& status)
{
    if (writers.anyone)
        return "anyone may write in it";
    if (writers.group)
        return "members of its group " + groupCalled(status.st_gid) + " may write in it";
    if (writers.user)
        return "its access control list lets the user " + userCalled(*writers.user) + " write in it";
    return "its access control list lets members of the group " + groupCalled(*writers.namedGroup) + " write in it";
}

// Where an item stands: the folder (or file) checked, reached through links
// or not, or one on the way to it.
enum class Place { checked, onTheWay };

// What is wrong with an item, in two halves of the message: what another
// user can do to it, and what takes it from them.
struct Fault {
    std::string problem;
    std::string mend;
};

// Inside a user namespace that leaves root unmapped (a sandbox such as
// unshare -c), root's files show as the overflow id's, the user nobody's:
// who owns them cannot be known from inside.
bool unmappedInThisNamespace(uid_t owner)
{
    std::ifstream map("/proc/self/uid_map");
    long long inside = -1;
    long long outside = -1;
    long long count = -1;
    // The first namespace maps every id to itself in one line.
    if (!(map >> inside >> outside >> count) || (inside == 0 && outside == 0 && count == 4294967295LL))
        return false;
    std::ifstream overflow("/proc/sys/kernel/overflowuid");
    uid_t shown = 0;
    return overflow >> shown && shown == owner;
}

// The fault of an item of the user's own, or of root's, that others may
// write in; none when nobody else may.
std::optional<Fault> openFault(
    const std::string& path, int fd, const struct stat& status, Place place, const Accounts& accounts)
{
    const Writers writers = writersOf(fd, path, status, accounts);
    const bool folder = S_ISDIR(status.st_mode);
    const bool rootSticky = folder && status.st_uid == 0 && (status.st_mode & S_ISVTX) != 0;
    if (!(writers.anyone || writers.throughGroupBits()) || (rootSticky && place == Place::onTheWay))
        return std::nullopt;
    const std::string problem = "can be changed by other users (" + describe(writers, status) + ")";
    // With an access control list, the group bits are its mask: taking
    // write from them takes it from every user and group it names.
    const std::string bits = writers.anyone && writers.throughGroupBits() ? "go-w" : writers.anyone ? "o-w" : "g-w";
    const std::string chmod = "chmod " + bits + " " + shellQuoted(path);
    // Closing such a folder would shut every other user out of it.
    if (rootSticky)
        return Fault { problem, "Use a folder of your own." };
    // Said so that closing it is seen to be enough: each item in a checked
    // folder is checked again as it is used.
    const std::string leftInside = folder ? "What other users left in it is not used. " : "";
    if (status.st_uid == accounts.user())
        return Fault { problem, leftInside + "Close it with: " + chmod };
    if (place == Place::onTheWay)
        return Fault { problem, "Use a folder elsewhere, or close it with: sudo " + chmod };
    return Fault { problem, leftInside + "Close it with: sudo " + chmod };
}

std::optional<Fault> faultOf(
    const std::string& path, int fd, const struct stat& status, Place place, const Accounts& accounts)
{
    if (accounts.isAnotherUser(status.st_uid)) {
        if (unmappedInThisNamespace(status.st_uid))
            return Fault { "belongs to a user that this user namespace does not map (shown as "
                    + userCalled(status.st_uid) + ")",
                "Root's folders show so inside a sandbox such as unshare -c: start it outside the sandbox." };
        const std::string problem = "belongs to the user " + userCalled(status.st_uid);
        // One on the way may well be shared by others, as a folder of home
        // folders is. Nor is another user's item ever made the user's: what
        // they left in it would then be taken for the user's own.
        if (place == Place::onTheWay)
            return Fault { problem, "Use a folder of your own elsewhere." };
        // Nor is the user told to have it removed: it is not theirs to have
        // removed, and whoever it belongs to may well need it.
        if (S_ISREG(status.st_mode))
            return Fault { problem, "Use a file of your own." };
        return Fault { problem, "Use a folder of your own." };
    }
    // A link's own mode is always 0777 and means nothing: only whoever owns
    // it, or may write in its folder, can change where it leads. Nor can it
    // have an access control list.
    if (S_ISLNK(status.st_mode))
        return std::nullopt;
    return openFault(path, fd, status, place, accounts);
}

std::string refusal(const Use& use, std::string_view target, const std::string& subject, const Fault& fault)
{
    return std::string(use.refusal) + " \"" + std::string(target) + "\": " + subject + " " + fault.problem
        + ", who could " + std::string(use.risk) + ". " + fault.mend;
}

[[noreturn]] void cannotMake(int code, const std::string& path)
{
    throw std::runtime_error("Couldn't create the folder \"" + path + "\": " + std::strerror(code));
}

// Makes `name` in the checked folder `parent`; none when something took the
// name first, which is then checked like anything else found there.
UniqueFd makeFolder(int parent, const std::string& name, const std::string& path)
{
    UniqueFd made = makePrivate(parent, name);
    if (!made.valid() && errno != EEXIST)
        cannotMake(errno, path);
    return made;
}

std::string linkTarget(int link, const std::string& path)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlinkat(link, "", buffer.data(), buffer.size());
        if (length < 0)
            throw cannotFollow(errno, path);
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

enum class Mode { open, create, file, check };

struct Step {
    std::string path;
    UniqueFd fd;
};

// A link gone through, as its owner wrote it.
struct Followed {
    std::string link;
    std::string target;
};

// A component still to go through.
struct Component {
    std::string name;
    // The link whose target it comes from (an index into those followed);
    // none for the path as given.
    std::optional<size_t> via;
};

// Goes from / to `given` on descriptors, never by name twice, so that what
// is checked is what is gone through. A link is followed only once it and
// the folder holding it have passed, since whoever could change either
// could send the rest of the path elsewhere.
UniqueFd walk(const std::string& given, const Use& use, Mode mode, const Accounts& accounts)
{
    if (given.empty() || given.front() != '/')
        throw cannotFollow(EINVAL, given);
    std::vector<Step> chain;
    std::vector<Followed> followed;
    std::deque<Component> pending;
    for (auto& name : paths::components(given))
        pending.push_back({ std::move(name), std::nullopt });
    // Whether the folder the walk stands on was checked as the item itself
    // rather than as one on the way: a walk that ends on ".." or on a link
    // to "/" ends on a folder that was only gone through.
    bool endChecked = false;
    const auto vouch = [&](const std::string& path, int fd) {
        struct stat status { };
        if (::fstat(fd, &status) != 0)
            throw cannotFollow(errno, path);
        const bool reached = pending.empty();
        const bool link = S_ISLNK(status.st_mode);
        if (!link && !S_ISDIR(status.st_mode) && !(mode == Mode::file && reached)) {
            if (mode == Mode::create || mode == Mode::check)
                throw std::runtime_error("Couldn't create the folder \"" + path + "\": it is not a folder");
            throw cannotFollow(ENOTDIR, path);
        }
        const Place place = reached && (followed.empty() || !link) ? Place::checked : Place::onTheWay;
        if (const auto fault = faultOf(path, fd, status, place, accounts)) {
            std::string subject = "the " + kindOf(status);
            if (place == Place::onTheWay)
                subject += " \"" + path + "\" on the way to it";
            else if (!followed.empty())
                subject += " it leads to, \"" + path + "\",";
            throw UntrustedFolderError(path, refusal(use, given, subject, *fault));
        }
        endChecked = place == Place::checked;
        return status;
    };

    UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        throw cannotFollow(errno, "/");
    vouch("/", root.get());
    chain.push_back({ "/", std::move(root) });
    while (!pending.empty()) {
        Component next = std::move(pending.front());
        pending.pop_front();
        if (next.name == "..") {
            // The folder above one that passed is the one it was reached
            // from, which passed before it.
            if (chain.size() > 1)
                chain.pop_back();
            endChecked = false;
            continue;
        }
        const int parent = chain.back().fd.get();
        const std::string path = paths::appendingComponent(chain.back().path, next.name);
        UniqueFd fd(::openat(parent, next.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() && errno == ENOENT && (mode == Mode::create || mode == Mode::check)) {
            if (next.via) {
                const Followed& link = followed[*next.via];
                throw std::runtime_error("Couldn't create the folder \"" + given + "\": the link \"" + link.link
                    + "\" leads to \"" + link.target
                    + "\", which is not there. Connect the disk it is on, or remove the link.");
            }
            // The rest would be made here, the user's own and private, in a
            // folder that passed.
            if (mode == Mode::check)
                return {};
            fd = makeFolder(parent, next.name, path);
            if (!fd.valid()) {
                pending.push_front(std::move(next));
                continue;
            }
        }
        if (!fd.valid())
            throw cannotFollow(errno, path);
        const struct stat status = vouch(path, fd.get());
        if (S_ISLNK(status.st_mode)) {
            if (followed.size() == maxLinks)
                throw cannotFollow(ELOOP, given);
            followed.push_back({ path, linkTarget(fd.get(), path) });
            const std::string& target = followed.back().target;
            if (!target.empty() && target.front() == '/')
                chain.erase(chain.begin() + 1, chain.end());
            const auto parts = paths::components(target);
            for (auto part = parts.rbegin(); part != parts.rend(); ++part)
                pending.push_front({ *part, followed.size() - 1 });
            endChecked = false;
            continue;
        }
        chain.push_back({ path, std::move(fd) });
    }
    if (!endChecked)
        vouch(chain.back().path, chain.back().fd.get());
    return std::move(chain.back().fd);
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Removes `name` from `folder`, where `seen` was found. Nothing removes a
// name only while it is still a given file: whoever may write in the folder
// could put another in its place between the look and the removal. The
// callers' folders are closed to everyone but the user, and what the user
// puts there is the user's.
int removeFound(int folder, const char* name, const struct stat& seen)
{
    if (::unlinkat(folder, name, S_ISDIR(seen.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

// Each round ends in a file, or finds that someone was quicker. Round after
// round means a file system that stamps the files made here with another
// owner, or a process of root's that keeps replacing the file.
constexpr int rounds = 16;

[[noreturn]] void refuseKept(const KeptFile& file, const Use& use, const std::string& wrong, const std::string& mend)
{
    throw UntrustedFolderError(file.path, std::string(use.refusal) + " \"" + file.path + "\": " + wrong + ". " + mend);
}

bool holdsNothingOfTheUsers(Keeps keeps)
{
    return keeps == Keeps::nothingOfTheUsers || keeps == Keeps::lock;
}

// Whether anyone but the owner may open the file: a lock such a user holds
// open they may hold locked for as long as they like.
bool othersMayOpen(int fd, const std::string& path, const struct stat& status)
{
    return (status.st_mode & 077) != 0 || !accessListOf(fd, path).empty();
}

// What the command `mv` takes to move `path` aside.
std::string movingAside(const std::string& path, const std::string& suffix)
{
    return "mv " + shellQuoted(path) + " " + shellQuoted(path + suffix);
}

// The mode through a descriptor that may be O_PATH, which fchmod refuses:
// the kernel's own link to it reaches the very file, never a name.
int setMode(int fd, mode_t mode)
{
    return ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode);
}

// Who owns what was found, in the words of a refusal.
std::string ownerCalled(uid_t owner, const Accounts& accounts)
{
    if (accounts.isAnotherUser(owner))
        return "the user " + userCalled(owner);
    return owner == accounts.user() ? "you" : "root";
}

// Where the link `fd` leads, for a refusal that names it.
std::string targetOf(int fd, const std::string& path)
{
    try {
        return linkTarget(fd, path);
    } catch (const FileSystemError&) {
        // Named without its target: the refusal stands as it is.
        return "?";
    }
}

} // namespace

UniqueFd openKept(int folder, const std::string& name, const KeptFile& file, const Use& use, const Accounts& accounts)
{
    const int access = file.flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    const std::string quoted = shellQuoted(file.path);
    for (int round = 0; round < rounds; ++round) {
        // Looked at before it is opened: opening runs whatever a named pipe
        // or a device does when opened.
        UniqueFd found(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!found.valid()) {
            if (errno != ENOENT)
                throw fileSystemError(errno, "open", file.path);
            if (!file.make)
                return {};
            UniqueFd made(::openat(folder, name.c_str(), access | O_CREAT | O_EXCL, 0600));
            if (made.valid()) {
                // The umask may have taken the user's own bits; a mode the
                // user chose for a file found is kept.
                if (::fchmod(made.get(), 0600) != 0)
                    throw fileSystemError(errno, "open", file.path);
                return made;
            }
            if (errno == EEXIST)
                continue;
            throw fileSystemError(errno, "open", file.path);
        }
        struct stat status { };
        if (::fstat(found.get(), &status) != 0)
            throw fileSystemError(errno, "open", file.path);
        const bool theirs = accounts.isAnotherUser(status.st_uid);
        const std::string owner = ownerCalled(status.st_uid, accounts);
        if (theirs && holdsNothingOfTheUsers(file.keeps)) {
            // It holds nothing of the user's: never read or locked, it goes.
            if (const int error = removeFound(folder, name.c_str(), status))
                refuseKept(file, use,
                    "the " + kindOf(status) + " there belongs to " + owner + ", who could " + std::string(use.risk)
                        + ", and could not be removed: " + std::strerror(error),
                    "Have it removed and start again.");
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            const std::string wrong
                = "the link there, to \"" + targetOf(found.get(), file.path) + "\", belongs to " + owner;
            if (theirs)
                refuseKept(file, use, wrong + ", who could " + std::string(use.risk),
                    "It is not yours: move it aside with: " + movingAside(file.path, ".not-yours"));
            refuseKept(file, use, wrong + ", and a file kept here is never opened through a link",
                "Put the file itself in its place, or remove the link with: rm " + quoted);
        }
        if (!S_ISREG(status.st_mode))
            refuseKept(file, use, "the " + nonFileKind(status) + " there belongs to " + owner + " and is not a file",
                "Move it aside with: " + movingAside(file.path, ".aside"));
        if (theirs)
            refuseKept(file, use, "the file belongs to " + owner + ", who could " + std::string(use.risk),
                "It is not yours: move it aside with: " + movingAside(file.path, ".not-yours"));
        // Another name of the same file may be anyone's file that the user
        // may write: a file of the user's own, or of a team the user is in.
        // Whatever Mirabo wrote here it would write there, and a mode set
        // here would be set there: only moving the name aside leaves that
        // file as it is.
        const bool linked = status.st_nlink > 1 && file.keeps != Keeps::store;
        if (linked && file.keeps == Keeps::data)
            refuseKept(file, use,
                "the file has " + std::to_string(status.st_nlink)
                    + " names (hard links), and what Mirabo writes here would change the file behind the others",
                "Move this name aside with: " + movingAside(file.path, ".linked"));
        if (linked || (file.keeps == Keeps::lock && othersMayOpen(found.get(), file.path, status))) {
            const int error = removeFound(folder, name.c_str(), status);
            if (error == 0)
                continue;
            // A lock on a read-only file system is only read, as a lock
            // of the user's alone was.
            if (linked || error != EROFS)
                refuseKept(file, use, "it could not be made anew: " + std::string(std::strerror(error)),
                    "Move it aside with: " + movingAside(file.path, ".aside"));
        }
        if (file.keeps == Keeps::lock && (status.st_mode & 07777) != 0600) {
            // The umask may have left it 0400, which cannot be opened to be
            // written; what fails here fails below with the reason.
            [[maybe_unused]] const int changed = setMode(found.get(), 0600);
        }
        if (const auto fault = openFault(file.path, found.get(), status, Place::checked, accounts))
            throw UntrustedFolderError(file.path, refusal(use, file.path, "the file", *fault));
        if (file.flags & O_PATH)
            return found;
        // By name once more, but only the very file looked at is taken.
        UniqueFd opened(::openat(folder, name.c_str(), access));
        struct stat openedStatus { };
        if (!opened.valid() || ::fstat(opened.get(), &openedStatus) != 0) {
            if (errno == ENOENT || errno == ELOOP)
                continue;
            throw fileSystemError(errno, "open", file.path);
        }
        if (sameFile(openedStatus, status))
            return opened;
    }
    refuseKept(file, use, "each time it was looked at, it belonged to another user or was replaced",
        "Have whatever keeps replacing it stopped, and start again.");
}

UniqueFd openKeptFolder(
    int folder, const std::string& name, const std::string& path, bool make, const Use& use, const Accounts& accounts)
{
    const KeptFile kept { path, Keeps::data, O_RDONLY, make };
    for (int round = 0; round < rounds; ++round) {
        UniqueFd found(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!found.valid()) {
            if (errno != ENOENT)
                throw fileSystemError(errno, "open", path);
            if (!make)
                return {};
            UniqueFd made = makePrivate(folder, name);
            if (made.valid())
                return made;
            if (errno == EEXIST)
                continue;
            throw fileSystemError(errno, "create", path);
        }
        struct stat status { };
        if (::fstat(found.get(), &status) != 0)
            throw fileSystemError(errno, "open", path);
        const bool theirs = accounts.isAnotherUser(status.st_uid);
        const std::string owner = ownerCalled(status.st_uid, accounts);
        // What a link leads to is never the folder kept here, whoever made
        // it: emptying it would empty a folder of the user's.
        if (S_ISLNK(status.st_mode)) {
            refuseKept(kept, use,
                "the link there, to \"" + targetOf(found.get(), path) + "\", belongs to " + owner
                    + (theirs ? ", who could " + std::string(use.risk) : std::string())
                    + ", and a folder kept here is never reached through a link",
                "Move it aside with: " + movingAside(path, theirs ? ".not-yours" : ".aside"));
        }
        if (theirs)
            refuseKept(kept, use,
                "the " + kindOf(status) + " belongs to " + owner + ", who could " + std::string(use.risk),
                "It is not yours: move it aside with: " + movingAside(path, ".not-yours"));
        if (!S_ISDIR(status.st_mode))
            refuseKept(kept, use, "the " + nonFileKind(status) + " there belongs to " + owner + " and is not a folder",
                "Move it aside with: " + movingAside(path, ".aside"));
        UniqueFd opened(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat openedStatus { };
        if (!opened.valid() || ::fstat(opened.get(), &openedStatus) != 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                continue;
            throw fileSystemError(errno, "open", path);
        }
        if (!sameFile(openedStatus, status))
            continue;
        // Open to others, it is closed: what they left in it is looked at
        // item by item before anything is done with it. An access list
        // keeps no entry beyond the mask that the group bits now clear.
        if (((status.st_mode & 077) != 0 || !accessListOf(opened.get(), path).empty())
            && ::fchmod(opened.get(), 0700) != 0)
            throw fileSystemError(errno, "close", path);
        return opened;
    }
    refuseKept(kept, use, "each time it was looked at, it belonged to another user or was replaced",
        "Have whatever keeps replacing it stopped, and start again.");
}

PrivateFolder openPrivate(const std::string& path)
{
    PrivateFolder result;
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status { };
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0) {
        // A link fails with ELOOP, anything else but a folder with ENOTDIR.
        result.error = errno;
        result.problem
            = errno == ELOOP || errno == ENOTDIR ? PrivateFolder::Problem::notOwn : PrivateFolder::Problem::unopenable;
        return result;
    }
    if (status.st_uid != ::geteuid()) {
        result.problem = PrivateFolder::Problem::notOwn;
        return result;
    }
    // Ours but open to others: closing it is all it takes, as nothing that
    // another user left in it is ever used. Through the descriptor, since
    // the name may lead to another folder by now.
    if ((status.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
        result.error = errno;
        result.problem = PrivateFolder::Problem::notClosable;
        return result;
    }
    result.folder = std::move(folder);
    return result;
}

namespace {

// errno says why when it fails.
bool lockExclusively(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Whether the file at a lock's name is one the user may lock: a file of the
// user's alone, with no other name, that nobody else may open.
bool lockable(int fd, const std::string& path, const struct stat& status)
{
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1)
        return false;
    try {
        return !othersMayOpen(fd, path, status);
    } catch (const FileSystemError&) {
        // An access list that cannot be read may let anyone open it: the
        // file is made anew, as one that others may open is.
        return false;
    }
}

} // namespace

// One race remains between the look and the removal: two starts of ours
// find the same file that is not to be locked, the first removes it and
// locks a new one in its place, and the second's removal then takes the
// first one's file away. The look back at the name after each flock catches
// it unless the first had already looked; then both go on as the instance.
// That takes two starts within microseconds of each other, once, while such
// a file is there, and it is harmless: the socket's own lock still lets
// only one of them answer, and the store's lock lets only one of them open
// the data, while the other says that Mirabo is already using it. No new
// file of another user's can appear meanwhile: the folder was closed before
// anything in it was looked at, and what this code makes is never another
// user's to open.
Lock takeLock(int folder, const char* name)
{
    Lock result;
    for (int round = 0; round < rounds; ++round) {
        UniqueFd found(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat seen { };
        if (found.valid()) {
            if (::fstat(found.get(), &seen) != 0) {
                result.error = errno;
                return result;
            }
            if (!lockable(found.get(), name, seen)) {
                // A folder of the user's may hold anything: it stays.
                if (S_ISDIR(seen.st_mode) && seen.st_uid == ::geteuid()) {
                    result.error = EISDIR;
                    result.folder = true;
                    return result;
                }
                if (const int error = removeFound(folder, name, seen)) {
                    result.error = error;
                    result.foreign = seen.st_uid != ::geteuid();
                    return result;
                }
                continue;
            }
            // The umask may have left it 0400, which cannot be opened to be
            // written: set through the descriptor, never by a name that
            // could meanwhile lead to another file. What fails here fails
            // below with the reason.
            if ((seen.st_mode & 07777) != 0600) {
                [[maybe_unused]] const int changed = setMode(found.get(), 0600);
            }
        } else if (errno != ENOENT) {
            result.error = errno;
            return result;
        }
        UniqueFd file(::openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat opened { };
        if (!file.valid() || ::fstat(file.get(), &opened) != 0) {
            result.error = errno;
            return result;
        }
        // Replaced since it was looked at, or made by someone else: the next
        // round looks again.
        if (found.valid() ? !sameFile(opened, seen) : opened.st_uid != ::geteuid())
            continue;
        // Made here, with what the umask left of 0600.
        if (!found.valid() && (opened.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) {
            result.error = errno;
            return result;
        }
        if (!lockExclusively(file.get())) {
            result.error = errno;
            result.state = errno == EWOULDBLOCK ? LockState::held : LockState::failed;
            return result;
        }
        // A lock on a file that has lost its name keeps no later start out.
        struct stat named { };
        if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, opened)) {
            result.file = std::move(file);
            result.state = LockState::taken;
            return result;
        }
    }
    result.unsettled = true;
    return result;
}

bool isOwnSocket(int folder, const char* name)
{
    struct stat named { };
    return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(named.st_mode)
        && named.st_uid == ::geteuid();
}

UniqueFd makePrivate(int parent, const std::string& name)
{
    // mkdir fails on any name that is taken, a dangling link included.
    if (::mkdirat(parent, name.c_str(), 0700) != 0)
        return {};
    UniqueFd made(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status { };
    if (!made.valid() || ::fstat(made.get(), &status) != 0)
        return {};
    // Whoever may write in the parent could have put a folder of theirs in
    // the place of ours between the two calls.
    if (status.st_uid != ::geteuid()) {
        errno = EEXIST;
        return {};
    }
    // The umask may have taken the user's own bits (0500 under 0277, which
    // nothing could be made in), and a set-group-ID parent hands its bit
    // down: the mode is set through the descriptor, never the name.
    if (::fchmod(made.get(), 0700) != 0) {
        const int error = errno;
        made.reset();
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        errno = error;
        return {};
    }
    return made;
}

UniqueFd open(const std::string& folder, const Use& use, const Accounts& accounts)
{
    return walk(folder, use, Mode::open, accounts);
}

UniqueFd create(const std::string& folder, const Use& use, const Accounts& accounts)
{
    return walk(folder, use, Mode::create, accounts);
}

UniqueFd openFile(const std::string& path, const Use& use, const Accounts& accounts)
{
    return walk(path, use, Mode::file, accounts);
}

void check(const std::string& folder, const Use& use, const Accounts& accounts)
{
    walk(folder, use, Mode::check, accounts);
}

} // namespace mirabo::OwnedFolders
