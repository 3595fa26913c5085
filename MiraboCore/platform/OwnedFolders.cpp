#include "platform/OwnedFolders.h"

#include "model/Paths.h"
#include "platform/FileSystemError.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <optional>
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

// The name chown takes for the user; the number when the account has none.
std::string accountOf(uid_t user)
{
    return Accounts::userName(user).value_or(std::to_string(user));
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
        if (entry.tag == ACL_USER && entry.id != accounts.user() && !writers.user)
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

std::optional<Fault> faultOf(
    const std::string& path, int fd, const struct stat& status, Place place, const Accounts& accounts)
{
    const uid_t me = accounts.user();
    const bool link = S_ISLNK(status.st_mode);
    const std::string quoted = shellQuoted(path);
    if (status.st_uid != me && status.st_uid != 0) {
        const std::string problem = "belongs to the user " + userCalled(status.st_uid);
        // One on the way may well be shared by others, as a folder of home
        // folders is: making it the user's would take it from them.
        if (place == Place::onTheWay)
            return Fault { problem, "Use a folder of your own elsewhere." };
        std::string mend = std::string("sudo chown ") + (link ? "-h " : "") + accountOf(me) + ": " + quoted;
        // Once the user's, the folder takes the user's group, and is still
        // open to whoever its bits let in.
        if (!link && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            mend += " && chmod go-w " + quoted;
        return Fault { problem,
            (S_ISDIR(status.st_mode) ? "Use a folder of your own, or make it yours with: " : "Make it yours with: ")
                + mend };
    }
    // A link's own mode is always 0777 and means nothing: only whoever owns
    // it, or may write in its folder, can change where it leads. Nor can it
    // have an access control list.
    if (link)
        return std::nullopt;
    const Writers writers = writersOf(fd, path, status, accounts);
    const bool rootSticky = S_ISDIR(status.st_mode) && status.st_uid == 0 && (status.st_mode & S_ISVTX) != 0;
    if (!(writers.anyone || writers.throughGroupBits()) || (rootSticky && place == Place::onTheWay))
        return std::nullopt;
    const std::string problem = "can be changed by other users (" + describe(writers, status) + ")";
    // With an access control list, the group bits are its mask: taking
    // write from them takes it from every user and group it names.
    const std::string bits = writers.anyone && writers.throughGroupBits() ? "go-w" : writers.anyone ? "o-w" : "g-w";
    const std::string chmod = "chmod " + bits + " " + quoted;
    // Closing such a folder would shut every other user out of it.
    if (rootSticky)
        return Fault { problem, "Use a folder of your own." };
    if (status.st_uid == me)
        return Fault { problem, "Close it with: " + chmod };
    if (place == Place::onTheWay)
        return Fault { problem, "Use a folder elsewhere, or close it with: sudo " + chmod };
    return Fault { problem, "Close it with: sudo " + chmod };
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
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
        if (errno == EEXIST)
            return {};
        cannotMake(errno, path);
    }
    // The umask may have taken the user's own bits, and a set-group-ID
    // parent hands its bit down; through the descriptor, never the name.
    UniqueFd made(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid() || ::fchmod(made.get(), 0700) != 0)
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

enum class Mode { open, create, file };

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
            if (mode == Mode::create)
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
        if (!fd.valid() && errno == ENOENT && mode == Mode::create) {
            if (next.via) {
                const Followed& link = followed[*next.via];
                throw std::runtime_error("Couldn't create the folder \"" + given + "\": the link \"" + link.link
                    + "\" leads to \"" + link.target
                    + "\", which is not there. Connect the disk it is on, or remove the link.");
            }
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

} // namespace mirabo::OwnedFolders
