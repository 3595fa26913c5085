#include "engine/UndoSafety.h"

#include "actions/Undo.h"
#include "engine/DirectoryWalk.h"
#include "engine/DryRun.h"
#include "model/Paths.h"
#include "model/Text.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <utility>
#include <variant>

namespace mirabo::UndoChecker {
namespace {

constexpr const char* cannotBeUndone = "This action cannot be undone.";

// Anything with the name counts, a dangling link included: a revert never
// replaces what stands at its target.
bool itemExists(const std::string& path)
{
    struct stat info { };
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// False only when the file at `path` is known to be another file than the
// one the action left there. Old rows without an identity pass.
bool isSameFile(const HistoryEntry& entry, const std::string& path)
{
    if (!entry.resultVolumeId || !entry.resultFileId)
        return true;
    const auto identity = identityAt(path);
    return !identity || *identity == FileIdentity { *entry.resultVolumeId, *entry.resultFileId };
}

// The first rule that would act on the restored file at once.
// `currentPath` is where the file lies until the undo puts it back at the
// entry's original path: the rules are asked about that file, named and
// placed as it will be, because after a move nothing stands at the original
// path yet and every attribute test there would fail.
std::optional<UndoSafety::Rule> ruleThatWouldReprocess(const HistoryEntry& entry, const std::string& currentPath,
    const std::vector<Rule>& activeRules, const std::optional<std::string>& watchedRoot,
    const DateAddedRecord* arrivals)
{
    if (!watchedRoot || activeRules.empty())
        return std::nullopt;
    const auto depth = RuleEngine::pathDepth(*watchedRoot, entry.originalPath);
    if (!depth)
        return std::nullopt;
    const auto preview = RuleEngine::previewFileAt(
        entry.originalPath, currentPath, *depth, activeRules, watchedRoot, arrivals);
    if (!preview)
        return std::nullopt;
    // The preview still finds the file at its current place, but the undo
    // frees that place: a rename or move that stops only because its target
    // is the file's current place would go ahead once the file is back.
    const auto wouldRun = [&](const ActionPreview& action) {
        if (action.status == DryRunStatus::wouldRun)
            return true;
        return currentPath != entry.originalPath && action.targetPath && *action.targetPath == currentPath
            && (action.status == DryRunStatus::wouldSkip || action.status == DryRunStatus::blockedByConflict);
    };
    for (const auto& rule : preview->rules) {
        if (std::any_of(rule.actions.begin(), rule.actions.end(), wouldRun))
            return UndoSafety::Rule { rule.ruleId, rule.ruleName };
    }
    return std::nullopt;
}

UndoSafety reprocessingTest(const HistoryEntry& entry, const std::string& currentPath,
    const std::vector<Rule>& activeRules, const std::optional<std::string>& watchedRoot,
    const DateAddedRecord* arrivals)
{
    if (const auto rule = ruleThatWouldReprocess(entry, currentPath, activeRules, watchedRoot, arrivals))
        return UndoSafety::reprocessedBy(
            *rule, "The rule \"" + rule->name + "\" would immediately reprocess this file once it's restored.");
    return UndoSafety::safe();
}

UndoSafety evaluateRecord(const HistoryEntry& entry, const Undo& undo, const std::vector<Rule>& activeRules,
    const std::optional<std::string>& watchedRoot, const DateAddedRecord* arrivals)
{
    if (const auto* move = std::get_if<Undo::Move>(&undo.value)) {
        if (!itemExists(move->to))
            return UndoSafety::unsafe("The file Mirabo moved no longer exists at " + move->to + ".");
        if (itemExists(move->from))
            return UndoSafety::unsafe("A file already exists at the original location.");
        if (!isSameFile(entry, move->to))
            return UndoSafety::unsafe("The file at this location is no longer the same file Mirabo moved.");
        return reprocessingTest(entry, move->to, activeRules, watchedRoot, arrivals);
    }
    if (const auto* copy = std::get_if<Undo::Copy>(&undo.value)) {
        // Undoing a copy only removes the copy; the rules never see a new file.
        if (!itemExists(copy->copy))
            return UndoSafety::unsafe("The copy Mirabo created no longer exists at " + copy->copy + ".");
        // Whatever stands there now is removed by the undo: it must be the
        // copy, not a file put there since.
        if (!isSameFile(entry, copy->copy))
            return UndoSafety::unsafe("The file at this location is no longer the same file Mirabo copied.");
        return UndoSafety::safe();
    }
    if (std::holds_alternative<Undo::None>(undo.value))
        return UndoSafety::unsafe(cannotBeUndone);
    // Tag and colour records: the file stays where it is.
    if (!itemExists(entry.resultPath))
        return UndoSafety::unsafe("The file no longer exists at its expected location (" + entry.resultPath + ").");
    return reprocessingTest(entry, entry.resultPath, activeRules, watchedRoot, arrivals);
}

// Where undoing the record writes; none for a copy or a record that cannot
// be undone.
std::optional<std::string> restoreLocation(const Undo& undo)
{
    return std::visit(
        [](const auto& record) -> std::optional<std::string> {
            using Record = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<Record, Undo::Move>)
                return record.from;
            else if constexpr (
                std::is_same_v<Record,
                    Undo::AddTags> || std::is_same_v<Record, Undo::RemoveTags> || std::is_same_v<Record, Undo::Color>)
                return record.path;
            else
                return std::nullopt;
        },
        undo.value);
}

// Which file each entry acted on, as a number, so that one file's chain of
// actions (tagged, then moved; moved, then moved again) counts as one file.
// An entry acts on the file that the entries before it left at its place.
// Where the place holds none of theirs, the file was there before the batch
// or came from outside it, and is another one. The identities the entries
// record overrule the place where a tag or colour was set on a file other
// than the one left there; a move gives no such proof, as a file moved
// across file systems is a new one there. A copy is a file of its own.
std::vector<std::size_t> filesActedOn(const std::vector<HistoryEntry>& entries, const std::vector<Undo>& records)
{
    using Identity = FileIdentity;
    struct Occupant {
        std::size_t file;
        std::optional<Identity> identity;
    };
    // Exact paths: names that are only canonically equivalent are two files
    // here.
    std::map<std::string, Occupant> places;
    std::size_t nextFile = 0;
    std::vector<std::size_t> files;
    files.reserve(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto& entry = entries[index];
        std::optional<Identity> identity;
        if (entry.resultVolumeId && entry.resultFileId)
            identity = Identity { *entry.resultVolumeId, *entry.resultFileId };
        const auto& record = records[index].value;
        if (const auto* copy = std::get_if<Undo::Copy>(&record)) {
            files.push_back(nextFile);
            places[copy->copy] = Occupant { nextFile++, identity };
            continue;
        }
        const auto location = restoreLocation(records[index]);
        if (!location) {
            files.push_back(nextFile++);
            continue;
        }
        const auto* move = std::get_if<Undo::Move>(&record);
        const auto found = places.find(*location);
        const bool anotherFile = found == places.end()
            || (!move && identity && found->second.identity && *identity != *found->second.identity);
        const auto file = anotherFile ? nextFile++ : found->second.file;
        files.push_back(file);
        // A tag or colour leaves the file as it was; a move without an
        // identity leaves the moved file's unknown.
        if (!identity && !anotherFile && !move)
            identity = found->second.identity;
        if (move) {
            if (found != places.end())
                places.erase(found);
            places[move->to] = Occupant { file, identity };
        } else {
            places[*location] = Occupant { file, identity };
        }
    }
    return files;
}

std::vector<Undo> recordsOf(const std::vector<HistoryEntry>& entries)
{
    std::vector<Undo> records;
    records.reserve(entries.size());
    for (const auto& entry : entries)
        records.push_back(Undo::fromJSON(entry.undo));
    return records;
}

} // namespace

std::optional<FileIdentity> identityAt(const std::string& path)
{
    struct stat info { };
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity { static_cast<int64_t>(info.st_dev), static_cast<int64_t>(info.st_ino) };
}

bool isAlreadyUndone(const HistoryEntry& entry)
{
    if (entry.status != HistoryStatus::applied || !entry.resultVolumeId || !entry.resultFileId)
        return false;
    const auto undo = Undo::fromJSON(entry.undo);
    const auto* move = std::get_if<Undo::Move>(&undo.value);
    if (!move || move->from == move->to || itemExists(move->to))
        return false;
    return identityAt(move->from) == FileIdentity { *entry.resultVolumeId, *entry.resultFileId };
}

std::vector<std::size_t> filesActedOn(const std::vector<HistoryEntry>& entries)
{
    return filesActedOn(entries, recordsOf(entries));
}

std::vector<std::size_t> earlierEntriesOfFileAt(
    const std::vector<HistoryEntry>& entries, std::size_t index, const std::string& place)
{
    std::vector<std::size_t> found;
    for (std::size_t at = std::min(index, entries.size()); at-- > 0;) {
        const auto undo = Undo::fromJSON(entries[at].undo);
        if (const auto* move = std::get_if<Undo::Move>(&undo.value)) {
            if (move->to == place)
                found.push_back(at);
            // The file came to the place by this move, or what stood there
            // before it left: older entries there acted on another file.
            if (move->to == place || move->from == place)
                break;
        } else if (const auto* copy = std::get_if<Undo::Copy>(&undo.value)) {
            if (copy->copy == place) {
                found.push_back(at);
                break;
            }
        } else if (const auto location = restoreLocation(undo); location && *location == place) {
            found.push_back(at);
        }
    }
    return found;
}

UndoSafety evaluate(const HistoryEntry& entry, const std::vector<Rule>& activeRules,
    const std::optional<std::string>& watchedRoot, const DateAddedRecord* arrivals)
{
    if (!entry.reversible)
        return UndoSafety::unsafe(cannotBeUndone);
    if (entry.status != HistoryStatus::applied)
        return UndoSafety::unsafe("This action is not currently applied.");
    try {
        return evaluateRecord(entry, Undo::fromJSON(entry.undo), activeRules, watchedRoot, arrivals);
    } catch (...) {
        // Refusing is the safe answer to a check that could not be made.
        return UndoSafety::unsafe(cannotBeUndone);
    }
}

std::set<std::string> collidingRestoreTargets(const std::vector<HistoryEntry>& entries)
{
    const auto records = recordsOf(entries);
    const auto files = filesActedOn(entries, records);
    // The entries that put something back at each place.
    std::map<std::string, std::vector<std::size_t>> byLocation;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (const auto location = restoreLocation(records[index]))
            byLocation[composedForm(*location)].push_back(index);
    }
    std::set<std::string> colliding;
    for (const auto& [location, indices] : byLocation) {
        const auto file = files[indices.front()];
        if (std::all_of(indices.begin(), indices.end(), [&](std::size_t index) { return files[index] == file; }))
            continue;
        for (const auto index : indices)
            colliding.insert(entries[index].id);
    }
    return colliding;
}

} // namespace mirabo::UndoChecker
