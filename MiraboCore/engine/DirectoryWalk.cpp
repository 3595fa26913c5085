#include "engine/DirectoryWalk.h"

#include "engine/SystemFileFilter.h"
#include "model/Paths.h"
#include "model/Text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>

namespace mirabo::RuleEngine {
namespace {

// Folder extensions that the macOS file manager presents as single files:
// applications and their plug-ins, and document packages. Users move such an
// item as a whole, so its insides must never reach the rules one by one.
constexpr std::array<std::string_view, 40> packageExtensions {
    "app",
    "appex",
    "bundle",
    "component",
    "dext",
    "framework",
    "kext",
    "mdimporter",
    "plugin",
    "prefpane",
    "qlgenerator",
    "saver",
    "systemextension",
    "wdgt",
    "xpc",
    "action",
    "workflow",
    "scptd",
    "mpkg",
    "pkg",
    "rtfd",
    "pages",
    "numbers",
    "key",
    "photoslibrary",
    "photolibrary",
    "aplibrary",
    "musiclibrary",
    "tvlibrary",
    "imovielibrary",
    "theater",
    "fcpbundle",
    "logicx",
    "band",
    "sparsebundle",
    "xcodeproj",
    "xcworkspace",
    "playground",
    "xcarchive",
    "dsym",
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

struct ListedName {
    std::string name;
    // The name in composed form when that differs from the name itself, so
    // that a name typed one way sorts beside the same name typed the other.
    std::string composed;
    // readdir's type: DT_UNKNOWN where the file system does not give it.
    unsigned char type = DT_UNKNOWN;
    uint64_t fileId = 0;

    const std::string& sortKey() const { return composed.empty() ? name : composed; }
};

// The first eight bytes of a sort key as a number that orders as the bytes
// do (a shorter key padded with zero bytes, which no name holds), so that
// most comparisons of a large folder are one comparison of numbers.
uint64_t leadingBytes(const std::string& key)
{
    uint64_t lead = 0;
    for (std::size_t index = 0; index < sizeof lead; ++index) {
        lead <<= 8;
        if (index < key.size())
            lead |= static_cast<unsigned char>(key[index]);
    }
    return lead;
}

// One listing, closed before the walk descends, so a deep tree never holds
// more than one descriptor open.
std::vector<ListedName> sortedNames(const std::string& dir)
{
    std::vector<ListedName> names;
    std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
    if (!handle)
        return {};
    while (const dirent* entry = ::readdir(handle.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        ListedName listed { std::string(name), {}, entry->d_type, entry->d_ino };
        if (!isAscii(name)) {
            auto composed = composedForm(listed.name);
            if (composed != listed.name)
                listed.composed = std::move(composed);
        }
        names.push_back(std::move(listed));
    }
    handle.reset();
    // Sorted by position, so that the sort moves numbers rather than names.
    struct Position {
        uint64_t lead;
        uint32_t index;
    };
    std::vector<Position> order;
    order.reserve(names.size());
    for (uint32_t index = 0; index < names.size(); ++index)
        order.push_back({ leadingBytes(names[index].sortKey()), index });
    std::sort(order.begin(), order.end(), [&names](const Position& a, const Position& b) {
        if (a.lead != b.lead)
            return a.lead < b.lead;
        const auto& nameA = names[a.index];
        const auto& nameB = names[b.index];
        const int byKey = nameA.sortKey().compare(nameB.sortKey());
        return byKey != 0 ? byKey < 0 : nameA.name < nameB.name;
    });
    std::vector<ListedName> sorted;
    sorted.reserve(names.size());
    for (const auto& position : order)
        sorted.push_back(std::move(names[position.index]));
    return sorted;
}

bool isWalkableDirectory(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && !isPackage(path);
}

// Components as the walk compares them: "/" first for an absolute path, then
// the names; empty components are dropped, so "/a//b/" equals "/a/b".
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    if (path.starts_with('/'))
        parts.push_back("/");
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// One folder level of the walk. `visit` takes each entry as an rvalue: a
// list keeps it without a copy.
template <typename Visit>
void walkFolder(
    const std::string& dir, std::optional<int64_t> maxDepth, int64_t depth, Visit& visit, const std::stop_token& stop)
{
    for (auto& [name, composed, type, fileId] : sortedNames(dir)) {
        if (stop.stop_requested())
            return;
        // Skipping an excluded folder here also keeps everything inside it
        // (an archive being expanded, a ".Trashes") away from the rules.
        if (SystemFileFilter::isExcluded(name))
            continue;
        auto child = paths::appendingComponent(dir, name);
        // Only what readdir calls a folder, or does not name, can be one: a
        // file or link needs no look. The rest is looked at after the visit,
        // so a folder the visitor moved away is not entered. lstat keeps
        // links (and so link loops) out of the descent.
        const bool mayDescend = (!maxDepth || depth < *maxDepth) && (type == DT_DIR || type == DT_UNKNOWN);
        if (!mayDescend) {
            visit(ScopedPath { std::move(child), depth, fileId });
            continue;
        }
        visit(ScopedPath { child, depth, fileId });
        struct stat info { };
        if (::lstat(child.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || isPackage(child))
            continue;
        walkFolder(child, maxDepth, depth + 1, visit, stop);
    }
}

} // namespace

std::vector<ScopedPath> walkEntries(const std::string& root, std::optional<int64_t> maxDepth, std::stop_token stop)
{
    std::vector<ScopedPath> entries;
    auto keep = [&entries](ScopedPath&& entry) { entries.push_back(std::move(entry)); };
    if (isWalkableDirectory(root))
        walkFolder(root, maxDepth, 0, keep, stop);
    return entries;
}

void forEachEntry(
    const std::string& root, std::optional<int64_t> maxDepth, const EntryVisitor& visit, std::stop_token stop)
{
    // The root may be a link to a folder (a watched folder kept elsewhere);
    // only links met below it are never followed.
    if (isWalkableDirectory(root))
        walkEntriesInner(root, maxDepth, 0, visit, stop);
}

void walkEntriesInner(const std::string& dir, std::optional<int64_t> maxDepth, int64_t depth, const EntryVisitor& visit,
    std::stop_token stop)
{
    auto hand = [&visit](ScopedPath&& entry) { visit(entry); };
    walkFolder(dir, maxDepth, depth, hand, stop);
}

std::optional<int64_t> pathDepth(std::string_view root, std::string_view path)
{
    const auto rootParts = components(root);
    const auto pathParts = components(path);
    if (pathParts.size() < rootParts.size())
        return std::nullopt;
    for (size_t i = 0; i < rootParts.size(); ++i) {
        if (!unicodeEquals(rootParts[i], pathParts[i]))
            return std::nullopt;
    }
    return std::max<int64_t>(0, static_cast<int64_t>(pathParts.size() - rootParts.size()) - 1);
}

std::optional<int64_t> maxRuleDepth(const std::vector<Rule>& rules)
{
    int64_t deepest = 0;
    for (const auto& rule : rules) {
        if (!rule.enabled)
            continue;
        if (!rule.recursionDepth)
            return std::nullopt;
        deepest = std::max(deepest, *rule.recursionDepth);
    }
    return deepest;
}

bool isPackage(const std::string& path)
{
    const auto ext = asciiLowercased(paths::extension(path));
    if (ext.empty() || std::find(packageExtensions.begin(), packageExtensions.end(), ext) == packageExtensions.end())
        return false;
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace mirabo::RuleEngine
