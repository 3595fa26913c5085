#pragma once

#include "model/Enums.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// The fixed vocabulary with which every screen presents conditions and
// actions. The evaluator and the executors never consult these tables: a
// condition stored with an operator its kind does not offer still loads and
// evaluates.

// Operators

std::string_view label(Operator op);
// Older-than and within-last take a count and a unit instead of a day.
bool usesRelativeDateValue(Operator op);

// Condition kinds

// The value editor a condition needs. Never stored.
enum class ConditionValueKind { text, regex, size, absoluteDate, relativeDate, fileKind, colorLabel, appPicker };

std::string_view label(ConditionKind kind);
std::string_view iconSystemName(ConditionKind kind);
std::optional<std::string_view> helpText(ConditionKind kind);
// In the order the editor lists them; never empty.
std::span<const Operator> validOperators(ConditionKind kind);
Operator defaultOperator(ConditionKind kind);
// The editor chosen without regard to the operator.
ConditionValueKind baseValueKind(ConditionKind kind);

struct ConditionKindGroup {
    std::optional<std::string> title; // none for the untitled first group
    std::vector<ConditionKind> kinds;

    friend bool operator==(const ConditionKindGroup&, const ConditionKindGroup&) = default;
};

// The values the kind detection produces, in menu order.
struct FileKindEntry {
    std::string_view value;
    std::string_view label;
};

namespace FileKindCatalog {
inline constexpr std::array<FileKindEntry, 11> all { {
    { "image", "Image" },
    { "movie", "Movie" },
    { "music", "Music" },
    { "pdf", "PDF" },
    { "text", "Text" },
    { "document", "Document" },
    { "presentation", "Presentation" },
    { "archive", "Archive" },
    { "disk_image", "Disk Image" },
    { "folder", "Folder" },
    { "application", "Application" },
} };
} // namespace FileKindCatalog

// Action parameters

// The keys inside stored action parameter objects. They are part of the
// stored form, so they never change. The tag actions also read a legacy
// "tag" key, which has no constant on purpose: nothing writes it any more.
namespace ActionParam {
inline constexpr std::string_view destination = "destination";
inline constexpr std::string_view onConflict = "on_conflict";
inline constexpr std::string_view pattern = "pattern";
inline constexpr std::string_view archiveName = "archive_name";
inline constexpr std::string_view deleteSourceAfterCompression = "delete_source_after_compression";
inline constexpr std::string_view tags = "tags";
inline constexpr std::string_view color = "color";
inline constexpr std::string_view script = "script";
inline constexpr std::string_view shortcutName = "shortcut_name";
inline constexpr std::string_view shortcutInputMode = "shortcut_input_mode";
inline constexpr std::string_view applicationPath = "application_path";
inline constexpr std::string_view passFileToApplication = "pass_file_to_application";
inline constexpr std::string_view cleanFileName = "clean_file_name";
inline constexpr std::string_view libraryType = "library_type";
inline constexpr std::string_view targetPlaylist = "target_playlist";
} // namespace ActionParam

// The editor a main parameter needs. Never stored.
enum class ActionParamKind {
    folderPath,
    renamePattern,
    archiveName,
    tags,
    colorLabel,
    script,
    shortcut,
    applicationPath,
    libraryType,
    playlist,
};

struct ActionParamSpec {
    std::string key;
    ActionParamKind kind;

    friend bool operator==(const ActionParamSpec&, const ActionParamSpec&) = default;
};

struct ActionKindGroup {
    std::optional<std::string> title; // none for the untitled first group
    std::vector<ActionKind> kinds;

    friend bool operator==(const ActionKindGroup&, const ActionKindGroup&) = default;
};

// Action kinds

std::string_view label(ActionKind kind);
std::string_view iconSystemName(ActionKind kind);
// Whether the editor row has an options panel for the keys that are not
// main parameters (conflict policy, clean name, input mode and the like).
bool hasOptions(ActionKind kind);
// The main parameters, in the order the editor shows them.
const std::vector<ActionParamSpec>& params(ActionKind kind);

namespace RuleSchema {

// The kind menu. Raw where-from metadata belongs to no group: it is shown
// and evaluated when stored, but the editor does not offer it.
const std::vector<ConditionKindGroup>& conditionKindGroups();
// The kinds of all groups, in group order.
const std::vector<ConditionKind>& conditionKinds();

ConditionValueKind valueKind(ConditionKind kind, Operator op);

const std::vector<ActionKindGroup>& actionKindGroups();
// All fourteen kinds, in group order.
const std::vector<ActionKind>& actionKinds();

} // namespace RuleSchema

} // namespace mirabo
