#include "platform/OwnedFolders.h"

#include "model/Paths.h"
#include "platform/FileSystemError.h"
#include "platform/OwnedFoldersDetail.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <endian.h>
#include <fcntl.h>
#include <fstream>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace mirabo::OwnedFolders {
using namespace detail;

namespace {

// As many links as the kernel follows in one path before ELOOP.
constexpr size_t maxLinks = 40;

std::string groupCalled(gid_t group)
{
    const auto name = Accounts::groupName(group);
    return name ? "\"" + *name + "\"" : "with id " + std::to_string(group);
}

FileSystemError cannotFollow(int code, const std::string& path)
{
    return FileSystemError(code, "Couldn't check the folder \"" + path + "\": " + std::strerror(code));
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

} // namespace

namespace detail {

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

std::string refusal(const Use& use, std::string_view target, const std::string& subject, const Fault& fault)
{
    return std::string(use.refusal) + " \"" + std::string(target) + "\": " + subject + " " + fault.problem
        + ", who could " + std::string(use.risk) + ". " + fault.mend;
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

} // namespace detail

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
