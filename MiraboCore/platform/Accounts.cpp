#include "platform/Accounts.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace mirabo {
namespace {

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

Lookup groupEntry(gid_t group, struct group& entry, std::vector<char>& buffer)
{
    return lookUp(entry, buffer,
        [&](struct group* e, char* b, size_t n, struct group** f) { return ::getgrgid_r(group, e, b, n, f); });
}

} // namespace

Accounts::Accounts()
    : m_user(::geteuid())
{
}

std::optional<std::string> Accounts::userName(uid_t user)
{
    passwd entry {};
    std::vector<char> buffer;
    if (lookUp(entry, buffer, [&](passwd* e, char* b, size_t n, passwd** f) { return ::getpwuid_r(user, e, b, n, f); })
        != Lookup::found)
        return std::nullopt;
    return std::string(entry.pw_name);
}

std::optional<std::string> Accounts::groupName(gid_t group)
{
    struct group entry { };
    std::vector<char> buffer;
    if (groupEntry(group, entry, buffer) != Lookup::found)
        return std::nullopt;
    return std::string(entry.gr_name);
}

bool Accounts::groupHasNoOtherMember(gid_t group) const
{
    if (const auto known = m_alone.find(group); known != m_alone.end())
        return known->second;
    const bool alone = lookUpGroup(group);
    m_alone.emplace(group, alone);
    return alone;
}

bool Accounts::lookUpGroup(gid_t group) const
{
    struct group entry { };
    std::vector<char> buffer;
    const Lookup listed = groupEntry(group, entry, buffer);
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
                || isAnotherUser(account.pw_uid))
                return false;
        }
    }
    // Members by primary group are seen only by walking every account.
    // getpwent_r keeps its place in the account database for the whole
    // process; nothing else in Mirabo or the shortcuts tool walks the
    // accounts. An account service that does not enumerate (LDAP or SSSD
    // with enumeration off, as is their default) lists only local accounts
    // here: its users who have the group as their primary group cannot be
    // seen, and only those who are listed in the group's entry count.
    ::setpwent();
    bool alone = true;
    for (;;) {
        passwd account {};
        std::vector<char> accountBuffer;
        const Lookup next = lookUp(
            account, accountBuffer, [](passwd* e, char* b, size_t n, passwd** f) { return ::getpwent_r(e, b, n, f); });
        if (next == Lookup::absent)
            break;
        if (next == Lookup::failed || (account.pw_gid == group && isAnotherUser(account.pw_uid))) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

} // namespace mirabo
