#pragma once

#include "engine/DryRun.h"
#include "engine/RuleEngine.h"
#include "model/Identifiers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// Dry Run against Run Now: what one plans for every walked entry, and what
// the other then records for it.
namespace mirabo::test {

// Everything a Dry Run must leave as it was: every path below a folder with
// its type, mode, size, modification and change times and extended
// attributes. Access times are left out: reading a file may change them.
using Manifest = std::map<std::string, std::string>;

inline std::string describeEntry(const std::string& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return "unreadable";
    std::string text = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " "
        + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " "
        + std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
    std::string names(4096, '\0');
    const auto length = ::llistxattr(path.c_str(), names.data(), names.size());
    for (std::size_t start = 0; length > 0 && start < static_cast<std::size_t>(length);) {
        const std::string name(names.c_str() + start);
        std::string value(4096, '\0');
        const auto size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        text += " " + name + "=" + value.substr(0, size < 0 ? 0 : static_cast<std::size_t>(size));
        start += name.size() + 1;
    }
    return text;
}

inline void collectManifest(const std::string& path, Manifest& manifest)
{
    manifest[path] = describeEntry(path);
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    DIR* dir = ::opendir(path.c_str());
    ASSERT_NE(dir, nullptr) << path;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names)
        collectManifest(path + "/" + name, manifest);
}

inline Manifest manifestOf(const std::string& root)
{
    Manifest manifest;
    collectManifest(root, manifest);
    return manifest;
}

// `text` with every token replaced by its value, as cases write paths
// ("<in>/a.txt") before the folders exist.
inline std::string withTokens(std::string text, const std::vector<std::pair<std::string, std::string>>& tokens)
{
    for (const auto& [token, value] : tokens) {
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
            text.replace(at, token.size(), value);
    }
    return text;
}

inline constexpr std::string_view unavailablePrefix = "Preview unavailable: ";

// The row a planned action promises, in the history's own terms.
struct PromisedRow {
    std::string ruleName;
    ActionKind kind = ActionKind::moveToFolder;
    HistoryStatus status = HistoryStatus::applied;
    std::string originalPath;
    std::string resultPath;
    std::optional<std::string> message;

    friend bool operator==(const PromisedRow&, const PromisedRow&) = default;
};

inline std::string describe(const PromisedRow& row)
{
    std::string text = row.ruleName + " " + std::string(rawValue(row.kind)) + " " + std::string(rawValue(row.status))
        + " " + row.originalPath + " -> " + row.resultPath;
    if (row.message)
        text += " (" + *row.message + ")";
    return text;
}

inline PromisedRow promised(const std::string& ruleName, const ActionPreview& action)
{
    PromisedRow row { ruleName, action.kind, HistoryStatus::applied, action.sourcePath, action.sourcePath, {} };
    switch (action.status) {
    case DryRunStatus::wouldRun:
        row.resultPath = action.targetPath.value_or(action.sourcePath);
        break;
    case DryRunStatus::wouldSkip:
        if (action.description.starts_with(unavailablePrefix)) {
            row.status = HistoryStatus::failed;
            row.message = action.description.substr(unavailablePrefix.size());
        } else {
            row.status = HistoryStatus::skipped;
            const bool ownText
                = action.description == "Already in destination" || action.description.starts_with("Skip —");
            row.message = ownText ? action.description : "Skipped because the action would not change this file.";
        }
        break;
    case DryRunStatus::blockedByConflict:
        row.status = HistoryStatus::failed;
        row.message = "A file already exists at the destination.";
        break;
    case DryRunStatus::needsConfirmation:
        row.status = HistoryStatus::needsConfirmation;
        break;
    }
    return row;
}

inline PromisedRow recorded(const HistoryEntry& row)
{
    // A failed row keeps where the item was going, which a Dry Run whose
    // preview was unavailable cannot know: what agrees is that nothing moved.
    const bool failed = row.status == HistoryStatus::failed;
    return { row.ruleName, row.actionKind, row.status, row.originalPath, failed ? row.originalPath : row.resultPath,
        row.message };
}

// Per walked entry, in walk order: the rows Dry Run promises and the rows
// Run Now records.
struct Comparison {
    std::map<std::string, std::vector<PromisedRow>> planned;
    std::map<std::string, std::vector<PromisedRow>> done;
    Manifest before;
    Manifest afterDryRun;

    // One line per entry on which the two disagree.
    std::vector<std::string> disagreements() const
    {
        std::vector<std::string> lines;
        std::map<std::string, bool> paths;
        for (const auto& [path, rows] : planned)
            paths[path] = true;
        for (const auto& [path, rows] : done)
            paths[path] = true;
        for (const auto& [path, unused] : paths) {
            const auto plannedRows = planned.contains(path) ? planned.at(path) : std::vector<PromisedRow> {};
            const auto doneRows = done.contains(path) ? done.at(path) : std::vector<PromisedRow> {};
            if (plannedRows == doneRows)
                continue;
            std::string line = path + "\n  Dry Run:";
            for (const auto& row : plannedRows)
                line += "\n    " + describe(row);
            line += "\n  Run Now:";
            for (const auto& row : doneRows)
                line += "\n    " + describe(row);
            lines.push_back(line);
        }
        return lines;
    }
};

// Dry Run of `root`, then Run Now of the same, untouched tree: the same
// files at the same paths, as a user would see them one after the other.
// `untouched` are the folders Dry Run must leave as they were: the tree and
// the places its actions would send items to. (The engine's own records
// below the data folder are not among them.)
inline Comparison dryRunThenRunNow(
    const std::string& root, const std::vector<Rule>& rules, const std::vector<std::string>& untouched)
{
    const auto manifest = [&] {
        Manifest all;
        for (const auto& folder : untouched)
            all.merge(manifestOf(folder));
        return all;
    };
    Comparison comparison;
    comparison.before = manifest();
    const auto preview = RuleEngine::previewFolder(root, rules, std::nullopt);
    comparison.afterDryRun = manifest();
    for (const auto& file : preview.matches) {
        auto& rows = comparison.planned[file.path];
        for (const auto& rulePreview : file.rules) {
            for (const auto& action : rulePreview.actions)
                rows.push_back(promised(rulePreview.ruleName, action));
        }
    }
    RuleEngine::runFolder(root, rules, makeIdentifier(), [&](const ScopedPath& entry, RuleRunResult result) {
        if (result.history.empty() && result.matched.empty())
            return;
        auto& rows = comparison.done[entry.path];
        for (const auto& row : result.history)
            rows.push_back(recorded(row));
    });
    return comparison;
}

} // namespace mirabo::test
