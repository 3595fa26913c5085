/*
 * Defines the enumerations of rules, actions and history, and ties each case to its stored text
 * through a table. The templates rawValue, fromRawValue, fromDbValue and allCases work for each
 * enumeration by walking EnumTable<E>::entries, so a new enumeration needs only its own table. The
 * order of a table matters: its first entry is the fallback for unknown text, and allCases returns
 * the cases in that order. Conversions compare entries one by one and can run at compile time.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mirabo {

// Every enumeration below is stored as text. The raw values are the stored
// form in the database and in action parameters, so they never change.

enum class ConditionMatch { all, any };

// The number behind a case is not what gets stored, so cases may be reordered here; a new one also
// needs an entry, and a higher count, in the table below.
enum class ConditionKind {
    name,
    extension_,
    kind,
    sizeBytes,
    tags,
    colorLabel,
    contents,
    createdAt,
    dateModified,
    dateAdded,
    downloadedFromWebsite,
    downloadedWithApp,
    rawWhereFromMetadata,
};

enum class Operator {
    is,
    isNot,
    contains,
    doesNotContain,
    startsWith,
    endsWith,
    matchesRegex,
    greaterThan,
    lessThan,
    before,
    after,
    olderThan,
    withinLast,
};

// `delete` is a C++ keyword, hence the trailing underscore.
enum class ActionKind {
    moveToFolder,
    copyToFolder,
    rename,
    moveToTrash,
    delete_,
    addTag,
    removeTag,
    setColorLabel,
    runScript,
    runShortcut,
    openApplication,
    importToLibrary,
    compress,
    uncompress,
};

enum class HistoryStatus { applied, undone, failed, skipped, needsConfirmation };

enum class LibraryType { music, photos, tv };

// Left undefined on purpose of the lookup templates: using them with an enumeration that has no
// table fails to compile.
template <typename E> struct EnumTable;

// N must match the number of entries. One too many does not compile, but one too few leaves a
// zero-valued case with empty text at the end, which fromRawValue would then find for "".
template <typename E, std::size_t N> using EnumEntries = std::array<std::pair<E, std::string_view>, N>;

// With "all" first, an unknown match text is read as requiring all conditions.
template <> struct EnumTable<ConditionMatch> {
    static constexpr EnumEntries<ConditionMatch, 2> entries { {
        { ConditionMatch::all, "all" },
        { ConditionMatch::any, "any" },
    } };
};

// The text cannot be derived from the case's spelling: extension_ is stored without its underscore
// and sizeBytes as "size_bytes".
template <> struct EnumTable<ConditionKind> {
    static constexpr EnumEntries<ConditionKind, 13> entries { {
        { ConditionKind::name, "name" },
        { ConditionKind::extension_, "extension" },
        { ConditionKind::kind, "kind" },
        { ConditionKind::sizeBytes, "size_bytes" },
        { ConditionKind::tags, "tags" },
        { ConditionKind::colorLabel, "color_label" },
        { ConditionKind::contents, "contents" },
        { ConditionKind::createdAt, "created_at" },
        { ConditionKind::dateModified, "date_modified" },
        { ConditionKind::dateAdded, "date_added" },
        { ConditionKind::downloadedFromWebsite, "downloaded_from_website" },
        { ConditionKind::downloadedWithApp, "downloaded_with_app" },
        { ConditionKind::rawWhereFromMetadata, "raw_where_from_metadata" },
    } };
};

// Keeping "is" first makes it the operator that fromDbValue gives for an unknown text.
template <> struct EnumTable<Operator> {
    static constexpr EnumEntries<Operator, 13> entries { {
        { Operator::is, "is" },
        { Operator::isNot, "is_not" },
        { Operator::contains, "contains" },
        { Operator::doesNotContain, "does_not_contain" },
        { Operator::startsWith, "starts_with" },
        { Operator::endsWith, "ends_with" },
        { Operator::matchesRegex, "matches_regex" },
        { Operator::greaterThan, "greater_than" },
        { Operator::lessThan, "less_than" },
        { Operator::before, "before" },
        { Operator::after, "after" },
        { Operator::olderThan, "older_than" },
        { Operator::withinLast, "within_last" },
    } };
};

// An unknown action text reads as moveToFolder through fromDbValue, so a caller that must tell an
// unknown action from a real move has to ask fromRawValue.
template <> struct EnumTable<ActionKind> {
    static constexpr EnumEntries<ActionKind, 14> entries { {
        { ActionKind::moveToFolder, "move_to_folder" },
        { ActionKind::copyToFolder, "copy_to_folder" },
        { ActionKind::rename, "rename" },
        { ActionKind::moveToTrash, "move_to_trash" },
        { ActionKind::delete_, "delete" },
        { ActionKind::addTag, "add_tag" },
        { ActionKind::removeTag, "remove_tag" },
        { ActionKind::setColorLabel, "set_color_label" },
        { ActionKind::runScript, "run_script" },
        { ActionKind::runShortcut, "run_shortcut" },
        { ActionKind::openApplication, "open_application" },
        { ActionKind::importToLibrary, "import_to_library" },
        { ActionKind::compress, "compress" },
        { ActionKind::uncompress, "uncompress" },
    } };
};

// Moving another entry to the front would change how unknown statuses load: at present "paused"
// would read as applied.
template <> struct EnumTable<HistoryStatus> {
    static constexpr EnumEntries<HistoryStatus, 5> entries { {
        { HistoryStatus::applied, "applied" },
        { HistoryStatus::undone, "undone" },
        { HistoryStatus::failed, "failed" },
        { HistoryStatus::skipped, "skipped" },
        { HistoryStatus::needsConfirmation, "needs_confirmation" },
    } };
};

template <> struct EnumTable<LibraryType> {
    static constexpr EnumEntries<LibraryType, 3> entries { {
        { LibraryType::music, "music" },
        { LibraryType::photos, "photos" },
        { LibraryType::tv, "tv" },
    } };
};

// The stored text of a case.
template <typename E> constexpr std::string_view rawValue(E value)
{
    // The views point at string literals, so they stay valid for the whole run.
    for (const auto& [candidate, text] : EnumTable<E>::entries) {
        if (candidate == value)
            return text;
    }
    // Reached only for a value that has no entry in its table.
    return {};
}

// The case whose raw value equals `text` exactly (case-sensitive, no
// trimming), or none.
template <typename E> constexpr std::optional<E> fromRawValue(std::string_view text)
{
    for (const auto& [candidate, raw] : EnumTable<E>::entries) {
        if (raw == text)
            return candidate;
    }
    return std::nullopt;
}

// Total conversion used by every reader of stored text: an unknown text
// becomes the first case, so a database written by a newer version still
// loads. Whether that also marks a rule unsupported is the reader's business.
template <typename E> constexpr E fromDbValue(std::string_view text)
{
    // The fallback is the table's first entry, not the case numbered zero, though the two agree in
    // the tables above.
    return fromRawValue<E>(text).value_or(EnumTable<E>::entries.front().first);
}

template <typename E> constexpr auto allCases()
{
    // The array takes its size from the table, so a new entry shows up here without another edit.
    std::array<E, EnumTable<E>::entries.size()> cases {};
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i] = EnumTable<E>::entries[i].first;
    return cases;
}

std::string_view label(LibraryType type);
std::string_view iconSystemName(LibraryType type);

} // namespace mirabo
