#pragma once

#include "model/ModelValues.h"
#include "model/Time.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the action rows, their options and their pattern editors decide
// without pixels: how parameters are read and written, which choices a
// menu offers, and the previews of rename patterns and archive names.

namespace mirabo {

// Text parameters: a JSON string reads as its text, anything else (or no
// member) as `fallback`. A write keeps every other member, replaces the
// value of whatever type was there and stores the text untrimmed; params
// that are no object are replaced by one.
std::string paramText(const Action& action, std::string_view key, std::string_view fallback = {});
void setParamText(Action& action, std::string_view key, const std::string& text);

// Switches are stored as JSON booleans, false included.
void setParamBool(Action& action, std::string_view key, bool on);
// "clean_file_name" holds the JSON value true.
bool cleansFileName(const Action& action);

// The tag list: the strings of "tags" when it is an array (an empty one
// included), else the legacy "tag" when it is not blank, else nothing.
// Writing stores "tags" as an array of strings and drops "tag".
std::vector<std::string> actionTags(const Action& action);
void setActionTags(Action& action, const std::vector<std::string>& tags);

// The options popover's section for a kind.
enum class OptionsSection { conflict, rename, shortcut, openApplication, compression, none };
OptionsSection optionsSection(ActionKind kind);

// "on_conflict": the stored values offered (an import cannot rename) and
// the one shown while the parameter is absent.
std::vector<std::string> conflictChoices(ActionKind kind);
std::string conflictDefault(ActionKind kind);
QString conflictLabel(const std::string& value);
std::vector<std::string> shortcutInputChoices();
QString shortcutInputLabel(const std::string& value);

// "Use source folder" shows while the compress destination is a non-empty
// string, blanks included.
bool showsUseSourceFolder(const Action& action);

// The library menu and the row under it: a playlist for music and tv, an
// album for photos, nothing for any other text (compared exactly).
std::vector<std::string> libraryTypeChoices();
QString libraryTypeLabel(const std::string& value);
std::optional<LibraryType> collectionLibrary(const std::string& libraryType);
// The empty choice is "None".
QString collectionLabel(const std::string& value);

// The Shortcut menu: a stored name the tool no longer lists stays first;
// the shown name is the trimmed selection, else the first listed one.
std::vector<std::string> shortcutOptions(const std::string& selection, const std::vector<std::string>& shortcuts);
std::string shortcutShown(const std::string& selection, const std::vector<std::string>& shortcuts);
// After a load: a blank selection becomes the first listed name.
std::optional<std::string> shortcutAfterLoad(const std::string& selection, const std::vector<std::string>& shortcuts);

// The token buttons under a pattern field.
struct PatternToken {
    std::string value;
    QString label;
};
const std::vector<PatternToken>& renamePatternTokens();
const std::vector<PatternToken>& archiveNameTokens();

// What the rename does to "file.txt" with `pattern` at `now` (date, size
// and creation tokens stay as typed), or the warning for a pattern it would
// refuse.
QString renamePreview(const std::string& pattern, bool cleanFileName, SystemTime now);
// The pattern after pressing a token; unchanged when it holds the token.
std::string insertRenameToken(const std::string& pattern, std::string_view placeholder);
bool renamePatternHolds(const std::string& pattern, std::string_view placeholder);

// The archive that compressing "file" at `now` makes, or the reason why
// the name cannot be used.
QString archivePreview(const std::string& pattern, SystemTime now);
std::string insertArchiveToken(const std::string& pattern, std::string_view token);

} // namespace mirabo
