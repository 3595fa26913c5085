#pragma once

#include "model/ModelValues.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mirabo {

class DateAddedRecord;

// Whether an action from the history may be reverted now.
class UndoSafety {
public:
    // A rule that would act on the restored file at once.
    struct Rule {
        std::string id;
        std::string name;
        friend bool operator==(const Rule&, const Rule&) = default;
    };

    static UndoSafety safe() { return UndoSafety(std::nullopt, std::nullopt); }
    static UndoSafety unsafe(std::string reason) { return UndoSafety(std::move(reason), std::nullopt); }
    static UndoSafety reprocessedBy(Rule rule, std::string reason)
    {
        return UndoSafety(std::move(reason), std::move(rule));
    }

    bool isSafe() const { return !m_reason.has_value(); }
    // The sentence shown to the user; none when the undo is safe.
    const std::optional<std::string>& reason() const { return m_reason; }
    // Set when the undo is refused only because this rule would take the
    // file straight back: pausing watching or turning the rule off lets it
    // through.
    const std::optional<Rule>& reprocessingRule() const { return m_rule; }

    friend bool operator==(const UndoSafety&, const UndoSafety&) = default;

private:
    UndoSafety(std::optional<std::string> reason, std::optional<Rule> rule)
        : m_reason(std::move(reason))
        , m_rule(std::move(rule))
    {
    }
    std::optional<std::string> m_reason;
    std::optional<Rule> m_rule;
};

// Stateless; reads the file system and previews rules, changes nothing.
namespace UndoChecker {

// Which file an item is, as history rows record their result's: the device
// and file number.
using FileIdentity = std::pair<int64_t, int64_t>;

// The identity of the item at `path` (a final link followed); none when
// there is no such item.
std::optional<FileIdentity> identityAt(const std::string& path);

// Whether reverting `entry` is safe: its record must still describe the
// file system (a moved file is still where it was put and is the same file,
// its old place is free, a copy or tagged file still exists), and no rule in
// `activeRules` of the folder at `watchedRoot` may take the restored file
// straight back. The restored file is judged as it will be: its name and
// place from where it goes back to, its attributes and contents from where
// it is now. The caller passes the executable rules of the enabled folder
// that contains the entry's original path and that folder's path, or an
// empty list and none. With `arrivals`, the restored file's date added is
// read as the undo will leave it: moved back into its folder, it arrives
// then; renamed back, it keeps its date. Never throws.
UndoSafety evaluate(const HistoryEntry& entry, const std::vector<Rule>& activeRules,
    const std::optional<std::string>& watchedRoot, const DateAddedRecord* arrivals = nullptr);

// The identifiers of entries whose undo would write to the same place
// (paths equal under canonical equivalence) as another entry's of the list
// that acted on another file. The entries are a batch's, oldest first: an
// entry acts on the file that the earlier ones left at its place, so the
// actions of one file's chain, undone newest first, never collide. Copies and
// records that cannot be undone have no such place.
std::set<std::string> collidingRestoreTargets(const std::vector<HistoryEntry>& entries);

// Which file each entry of a batch's (oldest first) acted on, as a number:
// the entries of one file's chain of actions share theirs.
std::vector<std::size_t> filesActedOn(const std::vector<HistoryEntry>& entries);

// The entries before `index` in a batch's (oldest first) that acted on the
// file that the entry at `index` found at `place`, newest first: back to the
// one that brought it there. When an undo puts a file back at `place` under
// a new identity (moved across file systems), these are the entries that
// must know it by that identity.
std::vector<std::size_t> earlierEntriesOfFileAt(
    const std::vector<HistoryEntry>& entries, std::size_t index, const std::string& place);

// Whether an applied move is undone already, by an undo that could not say
// so: nothing is left at its result, and its file, by the identity the
// entry records, is back where it came from.
bool isAlreadyUndone(const HistoryEntry& entry);

} // namespace UndoChecker

} // namespace mirabo
