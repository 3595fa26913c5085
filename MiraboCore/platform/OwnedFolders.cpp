#include "platform/OwnedFolders.h"

#include "model/Paths.h"
#include "platform/FileSystemError.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace mirabo::OwnedFolders {
namespace {

// As many links as the kernel follows in one path before ELOOP.
constexpr int maxLinks = 40;

enum class Lookup { found, absent, failed };

// Runs a getpw*_r / getgr*_r style call with a buffer that grows until the
// entry fits.
template <typename Entry, typename Call> Lookup lookUp(Entry& entry, std::vector<char>& buffer, Call&& call)
{
    buffer.resize(1024);
    for (;;) {
        Entry* found = nullptr;
        const int error = call(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // ENOENT is how some account databases, and the end of an
        // enumeration, say "no such entry".
        if (error == ENOENT)
            return Lookup::absent;
        if (error != 0)
            return Lookup::failed;
        return found ? Lookup::found : Lookup::absent;
    }
}

std::optional<std::string> userName(uid_t user)
{
    passwd entry {};
    std::vector<char> buffer;
    if (lookUp(entry, buffer, [&](passwd* e, char* b, size_t n, passwd** f) { return ::getpwuid_r(user, e, b, n, f); })
        != Lookup::found)
        return std::nullopt;
    return std::string(entry.pw_name);
}

std::optional<std::string> groupName(gid_t group)
{
    struct group entry { };
    std::vector<char> buffer;
    if (lookUp(entry, buffer,
            [&](struct group* e, char* b, size_t n, struct group** f) { return ::getgrgid_r(group, e, b, n, f); })
        != Lookup::found)
        return std::nullopt;
    return std::string(entry.gr_name);
}

// Whether no account but `me` can act through `group`: none lists it among
// its groups and none has it as its primary group. Whatever cannot be read
// of the account database counts as another member, since a member who
// cannot be ruled out may well exist.
bool groupHasNoOtherMember(gid_t group, uid_t me)
{
    struct group entry { };
    std::vector<char> buffer;
    const Lookup listed = lookUp(entry, buffer,
        [&](struct group* e, char* b, size_t n, struct group** f) { return ::getgrgid_r(group, e, b, n, f); });
    if (listed == Lookup::failed)
        return false;
    if (listed == Lookup::found) {
        for (char** member = entry.gr_mem; *member; ++member) {
            // A listed name without an account is not ruled out: an account
            // of that name, made later, would be a member at once.
            passwd account {};
            std::vector<char> accountBuffer;
            const std::string name = *member;
            if (lookUp(account, accountBuffer,
                    [&](passwd* e, char* b, size_t n, passwd** f) { return ::getpwnam_r(name.c_str(), e, b, n, f); })
                    != Lookup::found
                || account.pw_uid != me)
                return false;
        }
    }
    // getpwent_r keeps its place in the account database for the whole
    // process. Nothing else in Mirabo or the shortcuts tool walks the
    // accounts, and this walk runs only for a group-writable folder.
    ::setpwent();
    bool alone = true;
    for (;;) {
        passwd account {};
        std::vector<char> accountBuffer;
        const Lookup next = lookUp(
            account, accountBuffer, [](passwd* e, char* b, size_t n, passwd** f) { return ::getpwent_r(e, b, n, f); });
        if (next == Lookup::absent)
            break;
        if (next == Lookup::failed || (account.pw_gid == group && account.pw_uid != me)) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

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

// The name chown takes for the user; the number when the account has none.
std::string accountOf(uid_t user)
{
    return userName(user).value_or(std::to_string(user));
}

std::string kindOf(const struct stat& status)
{
    if (S_ISDIR(status.st_mode))
        return "folder";
    if (S_ISLNK(status.st_mode))
        return "link";
    return "file";
}

// What is wrong with an item, in two halves of the message: what another
// user can do to it, and the command that takes it from them.
struct Fault {
    std::string problem;
    std::string mend;
};

std::optional<Fault> faultOf(const std::string& path, const struct stat& status)
{
    const uid_t me = ::geteuid();
    const bool ownOwner = status.st_uid == me || status.st_uid == 0;
    // A link's own mode is always 0777 and means nothing: only whoever owns
    // it, or may write in its folder, can change where it leads.
    const bool link = S_ISLNK(status.st_mode);
    const bool othersWrite = !link && (status.st_mode & S_IWOTH) != 0;
    const bool groupWrite = !link && (status.st_mode & S_IWGRP) != 0 && !groupHasNoOtherMember(status.st_gid, me);
    const bool rootSticky = S_ISDIR(status.st_mode) && status.st_uid == 0 && (status.st_mode & S_ISVTX) != 0;
    const bool writable = (othersWrite || groupWrite) && !rootSticky;
    if (ownOwner && !writable)
        return std::nullopt;

    const std::string quoted = shellQuoted(path);
    if (!ownOwner) {
        const auto owner = userName(status.st_uid);
        std::string mend = std::string("sudo chown ") + (link ? "-h " : "") + accountOf(me) + ": " + quoted;
        // Once the user's, the folder takes the user's group, and is still
        // open to whoever its bits let in.
        if (!link && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            mend += " && chmod go-w " + quoted;
        return Fault { "belongs to the user " + (owner ? *owner : "with id " + std::to_string(status.st_uid)),
            (S_ISDIR(status.st_mode) ? "Use a folder of your own, or make it yours with: " : "Make it yours with: ")
                + mend };
    }
    std::string writers;
    if (othersWrite) {
        writers = "anyone may write in it";
    } else {
        const auto group = groupName(status.st_gid);
        writers = "members of its group " + (group ? "\"" + *group + "\"" : "with id " + std::to_string(status.st_gid))
            + " may write in it";
    }
    const std::string bits = othersWrite && groupWrite ? "go-w" : othersWrite ? "o-w" : "g-w";
    return Fault { "can be changed by other users (" + writers + ")",
        "Close it with: " + std::string(status.st_uid == me ? "" : "sudo ") + "chmod " + bits + " " + quoted };
}

std::string refusal(const Use& use, std::string_view target, const std::string& subject, const Fault& fault)
{
    return std::string(use.refusal) + " \"" + std::string(target) + "\": " + subject + " " + fault.problem
        + ", who could " + std::string(use.risk) + ". " + fault.mend;
}

FileSystemError cannotFollow(int code, const std::string& path)
{
    return FileSystemError(code, "Couldn't check the folder \"" + path + "\": " + std::strerror(code));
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

struct Step {
    std::string path;
    UniqueFd fd;
};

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

// Goes from / to `folder` on descriptors, never by name twice, so that what
// is checked is what is gone through. A link is followed only once it and
// the folder holding it have passed, since whoever could change either
// could send the rest of the path elsewhere.
UniqueFd walk(const std::string& folder, const Use& use, bool create)
{
    if (folder.empty() || folder.front() != '/')
        throw cannotFollow(EINVAL, folder);
    std::vector<Step> chain;
    const auto given = paths::components(folder);
    std::deque<std::string> pending(given.begin(), given.end());
    int links = 0;
    const auto vouch = [&](const std::string& path, int fd, bool reached) {
        struct stat status { };
        if (::fstat(fd, &status) != 0)
            throw cannotFollow(errno, path);
        if (!S_ISLNK(status.st_mode) && !S_ISDIR(status.st_mode)) {
            if (create)
                throw std::runtime_error("Couldn't create the folder \"" + path + "\": it is not a folder");
            throw cannotFollow(ENOTDIR, path);
        }
        if (const auto fault = faultOf(path, status)) {
            std::string subject = "the " + kindOf(status);
            if (reached && links > 0 && S_ISDIR(status.st_mode))
                subject = "the folder it leads to, \"" + path + "\",";
            else if (!reached || links > 0)
                subject += " \"" + path + "\" on the way to it";
            throw UntrustedFolderError(path, refusal(use, folder, subject, *fault));
        }
        return status;
    };

    UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        throw cannotFollow(errno, "/");
    vouch("/", root.get(), pending.empty());
    chain.push_back({ "/", std::move(root) });
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == "..") {
            // The folder above one that passed is the one it was reached
            // from, which passed before it.
            if (chain.size() > 1)
                chain.pop_back();
            continue;
        }
        const int parent = chain.back().fd.get();
        const std::string path = paths::appendingComponent(chain.back().path, name);
        UniqueFd fd(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() && errno == ENOENT && create) {
            fd = makeFolder(parent, name, path);
            if (!fd.valid()) {
                pending.push_front(name);
                continue;
            }
        }
        if (!fd.valid())
            throw cannotFollow(errno, path);
        const struct stat status = vouch(path, fd.get(), pending.empty());
        if (S_ISLNK(status.st_mode)) {
            if (++links > maxLinks)
                throw cannotFollow(ELOOP, folder);
            const std::string target = linkTarget(fd.get(), path);
            if (!target.empty() && target.front() == '/')
                chain.erase(chain.begin() + 1, chain.end());
            const auto parts = paths::components(target);
            pending.insert(pending.begin(), parts.begin(), parts.end());
            continue;
        }
        chain.push_back({ path, std::move(fd) });
    }
    return std::move(chain.back().fd);
}

} // namespace

UniqueFd open(const std::string& folder, const Use& use)
{
    return walk(folder, use, false);
}

UniqueFd create(const std::string& folder, const Use& use)
{
    return walk(folder, use, true);
}

std::optional<std::string> distrust(const std::string& path, const struct stat& status, const Use& use)
{
    const auto fault = faultOf(path, status);
    if (!fault)
        return std::nullopt;
    return refusal(use, path, "the " + kindOf(status), *fault);
}

} // namespace mirabo::OwnedFolders
