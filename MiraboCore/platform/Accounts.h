#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include <sys/types.h>

namespace mirabo {

// The account database, as a check of who controls a folder asks it, for
// the user that the process acts as (its effective id: the id that the files
// it makes are stamped with, and the one the kernel checks).
//
// Whether a group has another member needs a walk through every account;
// the answer is kept for each group for as long as the object lives. One
// object serves one check; a program that checks many items keeps one.
class Accounts {
public:
    Accounts();

    uid_t user() const { return m_user; }
    // Whether `account` is someone other than the user and root, the two
    // who may write in whatever the user may trust.
    bool isAnotherUser(uid_t account) const { return account != m_user && account != 0; }

    // None when the account database has no entry (or cannot be read).
    static std::optional<std::string> userName(uid_t user);
    static std::optional<std::string> groupName(gid_t group);

    // Whether no account but the user and root can act through `group`:
    // none lists it among its groups and none has it as its primary group.
    // Root is never another member: it may write anywhere whatever a
    // folder's group, so its membership opens nothing to it. Whatever
    // cannot be read of the account database counts as another member,
    // since a member who cannot be ruled out may well exist.
    bool groupHasNoOtherMember(gid_t group) const;

private:
    bool lookUpGroup(gid_t group) const;

    uid_t m_user;
    // A cache: asking again gives the same answer, only slower.
    mutable std::unordered_map<gid_t, bool> m_alone;
};

} // namespace mirabo
