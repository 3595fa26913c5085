#pragma once

#include "model/ModelValues.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// One item found by a walk. `depth` is the walk level: 0 for the children of
// the walk's root, 1 for their children, and so on.
struct ScopedPath {
    std::string path;
    int64_t depth = 0;
    // The file number the folder listing gave (0 when not listed): what the
    // item was when the walk found it, without a look at the item itself.
    // Not part of what an entry is when entries are compared.
    uint64_t listedFileId = 0;

    friend bool operator==(const ScopedPath& a, const ScopedPath& b)
    {
        return a.path == b.path && a.depth == b.depth;
    }
};

// How Run Now, Dry Run and the watcher's rescans list a folder's items.
// Stateless; callable from any thread. A walk never fails: what cannot be
// read yields nothing and the walk goes on.
namespace RuleEngine {

using EntryVisitor = std::function<void(const ScopedPath&)>;

// Every entry in visiting order: depth-first pre-order, names of one folder
// in code-point order, excluded system names skipped (with everything below
// them), symbolic links listed but never followed, packages listed but never
// entered. maxDepth none walks every level; n visits levels 0 to n (a
// negative n behaves like 0). Empty when root is missing, not a folder (a
// link to a folder counts as one) or a package.
//
// Once `stop` is requested the walk visits nothing more and returns what it
// has, so that the owner of a long walk can end it without waiting for it.
std::vector<ScopedPath> walkEntries(
    const std::string& root, std::optional<int64_t> maxDepth, std::stop_token stop = {});

// The same walk, handing each entry on as it is found. The visitor may remove
// or move what it is given: a folder is looked at only after its visit.
void forEachEntry(
    const std::string& root, std::optional<int64_t> maxDepth, const EntryVisitor& visit, std::stop_token stop = {});

// One folder level of the walk: `dir`'s children are visited at `depth`.
// Performs none of forEachEntry's checks on `dir` itself.
void walkEntriesInner(const std::string& dir, std::optional<int64_t> maxDepth, int64_t depth, const EntryVisitor& visit,
    std::stop_token stop = {});

// The number of folders between root and path, not counting root: root itself
// and its children are 0. None when path is not inside root; components are
// compared whole, canonically equivalent spellings counting as equal.
std::optional<int64_t> pathDepth(std::string_view root, std::string_view path);

// The walk depth a folder's rules need: none (every level) when an enabled
// rule has no depth limit, else the largest enabled limit (negative as 0);
// 0 when no rule is enabled. Rules this version cannot run still count.
std::optional<int64_t> maxRuleDepth(const std::vector<Rule>& rules);

// Whether the item is a folder shown to the user as one file: an application
// bundle, a plug-in, a document package. A link is judged by its target.
bool isPackage(const std::string& path);

} // namespace RuleEngine

} // namespace mirabo
