/*
 * Works out which mounted volume a path belongs to and whether two mounts reach the same network
 * share. parseMountInfo turns the kernel's mount table into Mount records, mount() picks the one
 * that holds a path, and remountURL turns its source into a scheme, host, port and path that can
 * be compared. canonical() joins these steps to move a path from a numbered second mount to the
 * first one. The list of mounts and the bases are passed in as arguments, so the caller can read
 * them once and ask many questions of the same snapshot.
 */
#include "platform/VolumePaths.h"

#include "model/Paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo::VolumePaths {
namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal
    // instead of reading past its end.
    return text.substr(0, prefix.size()) == prefix;
}

std::string lowercased(std::string_view text)
{
    std::string out(text);
    // The parameter is unsigned because std::tolower is undefined for negative values, which bytes
    // above 127 would be as a signed char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return lowercased(a) == lowercased(b);
}

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The kernel writes space, tab, newline and backslash in mountinfo fields as
// a backslash and three octal digits.
std::string unescapeMountField(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // All three digits must lie inside the field; a backslash without them is copied as it
        // stands. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. Decoded bytes are not scanned
        // again, so a backslash that came from "\134" cannot start another escape.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2])
            && isOctal(field[i + 3])) {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<std::string_view> splitFields(std::string_view line)
{
    // The fields are views into `line`, so they must be used before that text changes or goes
    // away. Runs of spaces give no empty fields.
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start < line.size()) {
        const auto end = line.find(' ', start);
        const auto field = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!field.empty())
            fields.push_back(field);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return fields;
}

bool isBelow(std::string_view path, std::string_view folder)
{
    // The slash test keeps "/mnt/ab" from counting as below "/mnt/a", and a path is not below
    // itself. The size test comes first because it makes the index valid. `folder` must come
    // without a trailing slash, or the character looked at is the one after it.
    return path.size() > folder.size() && startsWith(path, folder) && path[folder.size()] == '/';
}

// "-" and digits at the end of a mount point: how a second mount of a share
// is named. Returns where the hyphen starts.
std::optional<size_t> remountSuffix(std::string_view mountPoint)
{
    // For "/mnt/Projects-1" this is 13, so the first 13 characters are "/mnt/Projects". Only the
    // last hyphen counts: "a-b-2" loses just "-2". A hyphen in an earlier folder fails the digit
    // test, because a slash follows it.
    const auto hyphen = mountPoint.rfind('-');
    if (hyphen == std::string_view::npos || hyphen + 1 == mountPoint.size())
        return std::nullopt;
    for (size_t i = hyphen + 1; i < mountPoint.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(mountPoint[i])))
            return std::nullopt;
    }
    return hyphen;
}

// "host", "host:port", "[v6]" or "[v6]:port", with an optional "user@".
void splitAuthority(std::string_view authority, RemountURL& url)
{
    // The last "@" ends the user part, so a user name that itself holds an "@" is dropped whole.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (startsWith(authority, "[")) {
        const auto close = authority.find(']');
        // The brackets stay part of the host: "[::1]:445" gives host "[::1]" and port "445".
        // Without a closing bracket the whole authority is taken as the host.
        host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
        if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (!host.empty())
        url.host = std::string(host);
    // std::stoi throws on text that is no number or does not fit an int; digits only, and at most
    // five of them, rule out both. Anything else leaves the port unset.
    if (!port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })
        && port.size() < 6)
        url.port = std::stoi(std::string(port));
}

std::optional<RemountURL> parseURL(std::string_view text)
{
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0)
        return std::nullopt;
    RemountURL url;
    url.scheme = lowercased(text.substr(0, schemeEnd));
    const auto rest = text.substr(schemeEnd + 3);
    const auto slash = rest.find('/');
    // Without a slash, `slash` is npos and substr takes all of the rest as the authority; the path
    // then becomes "/".
    splitAuthority(rest.substr(0, slash), url);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    return url;
}

// "[user@]host:path" as written by NFS and sshfs; an IPv6 host in brackets.
std::optional<RemountURL> parseHostPath(std::string_view scheme, std::string_view source)
{
    std::string_view rest = source;
    // Only an "@" before the first colon ends a user name. In "host:/a@b" it belongs to the path
    // and must stay.
    if (const auto at = rest.find('@'); at != std::string_view::npos && at < rest.find(':'))
        rest.remove_prefix(at + 1);
    size_t hostEnd = 0;
    if (startsWith(rest, "[")) {
        const auto close = rest.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        // In both branches hostEnd is the index of the colon between host and path. The colons
        // inside a bracketed IPv6 address are why that form looks for "]:" instead of the first
        // colon.
        hostEnd = close + 1;
    } else {
        hostEnd = rest.find(':');
        if (hostEnd == std::string_view::npos || hostEnd == 0)
            return std::nullopt;
    }
    RemountURL url;
    url.scheme = std::string(scheme);
    url.host = std::string(rest.substr(0, hostEnd));
    url.path = std::string(rest.substr(hostEnd + 1));
    // sshfs sources may have a relative or empty path: "host:docs" becomes "/docs" and "host:"
    // becomes "/".
    if (url.path.empty() || url.path.front() != '/')
        url.path.insert(url.path.begin(), '/');
    return url;
}

std::string userName()
{
    if (const char* user = std::getenv("USER"); user && *user)
        return user;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* result = nullptr;
    getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
    // pw_name points into `buffer`, so it is copied before the buffer goes away. A failed lookup
    // gives an empty name, for which mountBases keeps only /mnt.
    return result && result->pw_name ? std::string(result->pw_name) : std::string();
}

std::string shareLocation(const RemountURL& url)
{
    // Dropping one trailing slash lets "/share/" and "/share" compare equal; "/" becomes empty.
    std::string location = url.path;
    if (!location.empty() && location.back() == '/')
        location.pop_back();
    const std::string scheme = lowercased(url.scheme);
    // These protocols treat names without regard to case, so the whole location is folded. For the
    // other schemes case still tells two locations apart.
    if (scheme == "smb" || scheme == "cifs" || scheme == "afp")
        return lowercased(location);
    return location;
}

std::string normalisedSource(std::string_view source)
{
    // Only sources of the "//server/share" form are folded: "//Ann@NAS/Share" becomes
    // "//nas/share", so mounts by different users still match. An "@" after the first slash
    // belongs to the share's name and stays.
    if (!startsWith(source, "//"))
        return std::string(source);
    std::string_view rest = source.substr(2);
    const auto at = rest.find('@');
    const auto slash = rest.find('/');
    if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash))
        rest.remove_prefix(at + 1);
    return "//" + lowercased(rest);
}

} // namespace

std::vector<Mount> parseMountInfo(std::string_view text)
{
    std::vector<Mount> mounts;
    std::istringstream lines { std::string(text) };
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const auto fields = splitFields(line);
        // The number of optional fields varies, so type and source can only be found by counting
        // from the lone "-".
        const auto separator = std::find(fields.begin(), fields.end(), "-");
        // Ensures that the six fixed fields stand before the separator and that type and source
        // follow it, which makes the indexing below valid.
        if (fields.size() < 6 || separator == fields.end() || separator - fields.begin() < 6
            || fields.end() - separator < 3)
            continue;
        // Source is the second field after the separator and type the first, while Mount wants the
        // source first. unescapeMountField returns copies, so nothing points into `line` when the
        // next getline overwrites it.
        mounts.push_back(Mount { unescapeMountField(fields[4]), unescapeMountField(*(separator + 2)),
            unescapeMountField(*(separator + 1)) });
    }
    return mounts;
}

std::vector<Mount> currentMounts()
{
    // Reading mountinfo never waits on an unresponsive network server: the
    // kernel answers from its own table.
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    if (!in)
        return {};
    // Files in /proc report a size of 0, so the text is streamed to its end rather than read by
    // size.
    std::ostringstream text;
    text << in.rdbuf();
    return parseMountInfo(text.str());
}

std::vector<std::string> mountBases(std::string_view user)
{
    std::vector<std::string> bases;
    // The name becomes one path component. A slash, "." or ".." would make the base a different
    // folder, so such a user gets only /mnt.
    if (!user.empty() && user.find('/') == std::string_view::npos && user != "." && user != "..") {
        bases.push_back("/media/" + std::string(user));
        bases.push_back("/run/media/" + std::string(user));
    }
    bases.push_back("/mnt");
    return bases;
}

std::vector<std::string> mountBases()
{
    return mountBases(userName());
}

std::optional<Mount> mount(
    const std::string& path, const std::vector<Mount>& mounts, const std::vector<std::string>& bases)
{
    std::optional<Mount> best;
    for (const auto& candidate : mounts) {
        // The mount point must lie strictly below a base, so something mounted at /mnt itself is
        // not a volume here.
        const bool underBase = std::any_of(
            bases.begin(), bases.end(), [&](const std::string& base) { return isBelow(candidate.mountPoint, base); });
        if (!underBase)
            continue;
        if (path != candidate.mountPoint && !isBelow(path, candidate.mountPoint))
            continue;
        // With mounts at "/mnt/a" and "/mnt/a/b", the path "/mnt/a/b/c" belongs to the second. The
        // strict comparison keeps the earlier of two equally long ones.
        if (!best || candidate.mountPoint.size() > best->mountPoint.size())
            best = candidate;
    }
    return best;
}

bool isBelowMountBase(const std::string& path, const std::vector<std::string>& bases)
{
    const std::string standardized = paths::standardize(path);
    return std::any_of(
        bases.begin(), bases.end(), [&](const std::string& base) { return isBelow(standardized, base); });
}

std::optional<std::string> unmountedVolume(
    const std::string& path, const std::vector<Mount>& mounts, const std::vector<std::string>& bases)
{
    const std::string standardized = paths::standardize(path);
    for (const auto& base : bases) {
        if (!isBelow(standardized, base))
            continue;
        // For "/mnt/Data/x" and base "/mnt" the rest is "Data/x", the name "Data" and the volume
        // folder "/mnt/Data". isBelow has already made sure of the slash that the + 1 skips.
        const std::string_view rest = std::string_view(standardized).substr(base.size() + 1);
        const std::string name(rest.substr(0, rest.find('/')));
        const std::string volumePath = base + "/" + name;
        if (std::any_of(mounts.begin(), mounts.end(), [&](const Mount& m) { return m.mountPoint == volumePath; }))
            return std::nullopt;
        struct stat info { };
        // lstat looks at the link itself, where stat would follow it. A folder that does not exist
        // fails both this call and access(), and so is reported as an unmounted volume.
        if (lstat(volumePath.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return std::nullopt;
        if (access(volumePath.c_str(), W_OK) == 0)
            return std::nullopt;
        return name;
    }
    return std::nullopt;
}

std::optional<RemountURL> remountURL(const Mount& mount)
{
    const std::string& type = mount.fileSystem;
    if (type == "cifs" || type == "smb3" || type == "smbfs") {
        if (!startsWith(mount.source, "//"))
            return std::nullopt;
        const std::string_view rest = std::string_view(mount.source).substr(2);
        const auto slash = rest.find('/');
        RemountURL url;
        url.scheme = "smb";
        splitAuthority(rest.substr(0, slash), url);
        url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
        return url.host ? std::optional(url) : std::nullopt;
    }
    // Must come before the host:path forms, which would take the scheme of a URL for its host,
    // since it ends at the first colon.
    if (mount.source.find("://") != std::string::npos)
        return parseURL(mount.source);
    if (type == "nfs" || type == "nfs4")
        return parseHostPath("nfs", mount.source);
    if (type == "fuse.sshfs")
        return parseHostPath("sftp", mount.source);
    return std::nullopt;
}

std::optional<ItemIdentity> itemIdentity(const std::string& path)
{
    struct statx info { };
    // statx can succeed without knowing the birth time; only the returned mask tells. The 0 flag
    // makes it follow links.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
        return std::nullopt;
    const double created = static_cast<double>(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec / 1e9;
    if (!(created > 0))
        return std::nullopt;
    return ItemIdentity { info.stx_ino, created };
}

bool sameShare(const RemountURL& a, const RemountURL& b)
{
    // The host is left out on purpose: canonical() asks sameServer about that separately, since
    // one share may be mounted under two host names.
    if (a.scheme.empty() || b.scheme.empty() || !equalsIgnoringCase(a.scheme, b.scheme))
        return false;
    return shareLocation(a) == shareLocation(b);
}

bool sameServer(const RemountURL& a, const RemountURL& b)
{
    if (!a.host || !b.host || !equalsIgnoringCase(*a.host, *b.host))
        return false;
    // An unset port equals only another unset port, not the scheme's default written out.
    // canonical() then falls back on comparing the files.
    return a.port == b.port;
}

bool sameSource(std::string_view a, std::string_view b)
{
    return normalisedSource(a) == normalisedSource(b);
}

std::string canonical(const std::string& path, const std::vector<Mount>& mounts, const std::vector<std::string>& bases,
    const RemountLookup& remount, const IdentityLookup& identity)
{
    const std::string standardized = paths::standardize(path);
    std::vector<Mount> usable;
    // An autofs entry can have the same mount point as the share mounted over it. mount() keeps
    // the first of equals, so the placeholder would hide the real mount if it stayed in the list.
    std::copy_if(mounts.begin(), mounts.end(), std::back_inserter(usable),
        [](const Mount& m) { return m.fileSystem != "autofs"; });
    const auto found = mount(standardized, usable, bases);
    if (!found)
        return path;
    const auto suffix = remountSuffix(found->mountPoint);
    if (!suffix)
        return path;
    // "/mnt/Projects-1/a" splits into "/mnt/Projects" and "/a"; the rest is empty when the path is
    // the mount point itself.
    const std::string baseMountPoint = found->mountPoint.substr(0, *suffix);
    const std::string rest = standardized.substr(found->mountPoint.size());
    const auto base
        = std::find_if(usable.begin(), usable.end(), [&](const Mount& m) { return m.mountPoint == baseMountPoint; });
    // A volume whose own name ends in a number, such as "Backup-2", keeps its path unless "Backup"
    // is mounted beside it.
    if (base == usable.end())
        return path;

    // The conditional yields a temporary copy, which binding to a const reference keeps alive
    // until the function returns.
    const RemountLookup& remountOf = remount ? remount : RemountLookup(&VolumePaths::remountURL);
    const IdentityLookup& identityOf = identity ? identity : IdentityLookup(&VolumePaths::itemIdentity);
    const auto baseURL = remountOf(*base);
    const auto foundURL = remountOf(*found);
    if (baseURL && foundURL) {
        if (!sameShare(*baseURL, *foundURL))
            return path;
        if (sameServer(*baseURL, *foundURL))
            return baseMountPoint + rest;
        // The same share under two host names (or ports): only the files
        // themselves can tell whether both mounts reach the same place.
        const auto viaBase = identityOf(baseMountPoint + rest);
        // The item and both roots must match, so a single pair that happens to agree is not
        // enough. If any of the four lookups finds nothing, for instance because the item does not
        // exist, the path stays as it was.
        const auto viaFound = identityOf(found->mountPoint + rest);
        const auto baseRoot = identityOf(baseMountPoint);
        const auto foundRoot = identityOf(found->mountPoint);
        if (viaBase && viaFound && baseRoot && foundRoot && *viaBase == *viaFound && *baseRoot == *foundRoot)
            return baseMountPoint + rest;
        return path;
    }
    // Reached when at least one mount has no URL, as with local disks; the sources are then all
    // there is to compare.
    if (sameSource(base->source, found->source))
        return baseMountPoint + rest;
    return path;
}

} // namespace mirabo::VolumePaths
