/*
 * Holds the editor's decisions as free functions on plain values, so that widgets pass in text and
 * show what comes back. Parameter reads go through ActionExecutor's helpers, and writes copy the
 * params object, change it and store it back whole. Previews call the executor's own token,
 * cleaning and archive-name functions on a made-up file, "file.txt", with the time passed in by
 * the caller. Stored choices travel as raw strings, turned into labels on the way to the screen,
 * and text with no matching enum case is shown as it stands.
 */
#include "screens/ActionEditorLogic.h"

#include "actions/ActionParams.h"
#include "actions/ActionTypes.h"
#include "actions/Destinations.h"
#include "actions/RenamePatterns.h"
#include "actions/Shortcuts.h"
#include "model/ActionError.h"
#include "model/ArchiveNames.h"
#include "model/RuleSchema.h"
#include "model/Text.h"

#include <algorithm>

namespace mirabo {

namespace {

// Returns a copy: a change has no effect on the action until the setter stores the object back in
// params.
JSONValue::Object paramsObject(const Action& action)
{
    if (const auto* object = action.params.objectPayload())
        return *object;
    return {};
}

// Just the text is lowered, so the suffix must be given in lower case. The size test comes first
// because size() - suffix.size() would wrap around for a shorter text.
bool endsWithAsciiCaseless(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && asciiLowercased(text.substr(text.size() - suffix.size())) == suffix;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

constexpr std::size_t maximumNameBytes = 255;
constexpr std::string_view previewSourceName = "file";
constexpr std::string_view previewExtension = "txt";

QString preview(const std::string& name)
{
    return QStringLiteral("Preview: ") + QString::fromStdString(name);
}

// The tail follows the closing quote directly, so it brings its own leading space.
QString resolvesWarning(const std::string& name, const QString& tail)
{
    return QStringLiteral("⚠️ Pattern resolves to '") + QString::fromStdString(name) + u'\'' + tail;
}

} // namespace

std::string paramText(const Action& action, std::string_view key, std::string_view fallback)
{
    return ActionExecutor::optionalStringParam(action, key).value_or(std::string(fallback));
}

void setParamText(Action& action, std::string_view key, const std::string& text)
{
    auto object = paramsObject(action);
    object[std::string(key)] = JSONValue(text);
    action.params = JSONValue(std::move(object));
}

void setParamBool(Action& action, std::string_view key, bool on)
{
    auto object = paramsObject(action);
    object[std::string(key)] = JSONValue(on);
    action.params = JSONValue(std::move(object));
}

bool cleansFileName(const Action& action)
{
    return ActionExecutor::boolParam(action, ActionParam::cleanFileName, false);
}

std::vector<std::string> actionTags(const Action& action)
{
    // An empty array still counts as present, so clearing the tags does not bring an old "tag"
    // back.
    if (auto tags = ActionExecutor::stringElements(action.params, ActionParam::tags))
        return *tags;
    // Trimming serves the blank test alone; the tag comes back with the spaces it was stored with.
    if (const auto legacy = ActionExecutor::optionalStringParam(action, "tag");
        legacy && !trimWhitespace(*legacy).empty())
        return { *legacy };
    return {};
}

void setActionTags(Action& action, const std::vector<std::string>& tags)
{
    auto object = paramsObject(action);
    object[std::string(ActionParam::tags)] = JSONValue::stringArray(tags);
    object.erase("tag");
    action.params = JSONValue(std::move(object));
}

OptionsSection optionsSection(ActionKind kind)
{
    switch (kind) {
    case ActionKind::moveToFolder:
    case ActionKind::copyToFolder:
    case ActionKind::importToLibrary:
    case ActionKind::uncompress:
        return OptionsSection::conflict;
    case ActionKind::rename:
        return OptionsSection::rename;
    case ActionKind::runShortcut:
        return OptionsSection::shortcut;
    case ActionKind::openApplication:
        return OptionsSection::openApplication;
    case ActionKind::compress:
        return OptionsSection::compression;
    // A kind without a case above has no section, and so does a new kind until it is listed.
    default:
        return OptionsSection::none;
    }
}

std::vector<std::string> conflictChoices(ActionKind kind)
{
    std::vector<std::string> choices;
    for (const auto resolution : allCases<MoveConflictResolution>()) {
        // A library never holds two files under one name.
        if (kind == ActionKind::importToLibrary && resolution == MoveConflictResolution::rename)
            continue;
        choices.emplace_back(rawValue(resolution));
    }
    return choices;
}

std::string conflictDefault(ActionKind kind)
{
    // Must stay one of conflictChoices(kind): that list leaves rename out for an import, hence
    // skip there.
    return std::string(rawValue(
        kind == ActionKind::importToLibrary ? MoveConflictResolution::skip : MoveConflictResolution::rename));
}

QString conflictLabel(const std::string& value)
{
    if (const auto resolution = fromRawValue<MoveConflictResolution>(value))
        return QString::fromUtf8(label(*resolution));
    return QString::fromStdString(value);
}

std::vector<std::string> shortcutInputChoices()
{
    std::vector<std::string> choices;
    for (const auto mode : allCases<ShortcutInputMode>())
        choices.emplace_back(rawValue(mode));
    return choices;
}

QString shortcutInputLabel(const std::string& value)
{
    if (const auto mode = fromRawValue<ShortcutInputMode>(value))
        return QString::fromUtf8(label(*mode));
    return QString::fromStdString(value);
}

bool showsUseSourceFolder(const Action& action)
{
    const auto destination = ActionExecutor::optionalStringParam(action, ActionParam::destination);
    return destination && !destination->empty();
}

std::vector<std::string> libraryTypeChoices()
{
    std::vector<std::string> choices;
    for (const auto type : allCases<LibraryType>())
        choices.emplace_back(rawValue(type));
    return choices;
}

QString libraryTypeLabel(const std::string& value)
{
    if (const auto type = fromRawValue<LibraryType>(value))
        return QString::fromUtf8(label(*type));
    return QString::fromStdString(value);
}

std::optional<LibraryType> collectionLibrary(const std::string& libraryType)
{
    return fromRawValue<LibraryType>(libraryType);
}

QString collectionLabel(const std::string& value)
{
    return value.empty() ? QStringLiteral("None") : QString::fromStdString(value);
}

std::vector<std::string> shortcutOptions(const std::string& selection, const std::vector<std::string>& shortcuts)
{
    // With {"A", "B"} listed, " Old " gives {"Old", "A", "B"}, while " B " gives the list
    // unchanged, so the selection is not added twice.
    const auto trimmed = trimWhitespaceAndNewlines(selection);
    if (trimmed.empty() || std::find(shortcuts.begin(), shortcuts.end(), trimmed) != shortcuts.end())
        return shortcuts;
    std::vector<std::string> options { trimmed };
    options.insert(options.end(), shortcuts.begin(), shortcuts.end());
    return options;
}

std::string shortcutShown(const std::string& selection, const std::vector<std::string>& shortcuts)
{
    auto trimmed = trimWhitespaceAndNewlines(selection);
    if (!trimmed.empty())
        return trimmed;
    return shortcuts.empty() ? std::string() : shortcuts.front();
}

std::optional<std::string> shortcutAfterLoad(const std::string& selection, const std::vector<std::string>& shortcuts)
{
    // No value means leave the selection alone: either a name is already set, or nothing was
    // listed to replace it with.
    if (shortcuts.empty() || !trimWhitespaceAndNewlines(selection).empty())
        return std::nullopt;
    return shortcuts.front();
}

const std::vector<PatternToken>& renamePatternTokens()
{
    // Built on first use and then kept, so the returned reference stays valid; RenamePatternEditor
    // matches its buttons to these entries by position.
    static const std::vector<PatternToken> tokens {
        { "{name}", QStringLiteral("name") },
        { "{extension}", QStringLiteral("extension") },
        { "{date_modified}", QStringLiteral("date modified") },
        { "{date_created}", QStringLiteral("date created") },
        { "{current_date}", QStringLiteral("current date") },
        { "{size}", QStringLiteral("size") },
    };
    return tokens;
}

const std::vector<PatternToken>& archiveNameTokens()
{
    static const std::vector<PatternToken> tokens {
        { "{name}", QStringLiteral("Source name") },
        { "{current_date}", QStringLiteral("Current date") },
        { "{timestamp}", QStringLiteral("Timestamp") },
    };
    return tokens;
}

QString renamePreview(const std::string& pattern, bool cleanFileName, SystemTime now)
{
    // Follows the rename step by step on "file.txt", so that what the
    // preview shows is the name the rename gives; only the tokens that
    // would read a real file's attributes stay as typed.
    if (trimWhitespaceAndNewlines(pattern).empty())
        return QStringLiteral("Preview: ");
    if (contains(pattern, "/"))
        return QStringLiteral("⚠️ Pattern contains '/' which is not allowed in filenames");
    // The length is given because "\0" alone would make an empty view, which is found in every
    // pattern.
    if (contains(pattern, std::string_view("\0", 1)))
        return QStringLiteral("⚠️ Pattern contains a null character which is not allowed in filenames");

    std::string name = pattern;
    // "file" and "txt" hold no braces, so text put in here is not taken for a token by the next
    // replacement. "{name}-{size}" becomes "file-{size}".
    ActionExecutor::replaceToken(name, "{name}", previewSourceName);
    ActionExecutor::replaceToken(name, "{extension}", previewExtension);
    ActionExecutor::replaceToken(name, "{current_date}", ActionExecutor::renameDay(now));

    if (name == "." || name == "..")
        return resolvesWarning(name, QStringLiteral(" which is not a valid filename"));
    if (name.size() > maximumNameBytes)
        return QStringLiteral("⚠️ Pattern resolves to a filename longer than 255 characters");

    // The typed pattern decides, not the result: "{name}" becomes "file" and then "file.txt",
    // "a.TXT" keeps its ending, and "{extension}-{name}" stays "txt-file" because the token
    // already placed the extension.
    const std::string dotted = std::string(".").append(previewExtension);
    if (!contains(pattern, "{extension}") && !endsWithAsciiCaseless(name, dotted))
        name += dotted;
    // Checked again because the extension adds 4 bytes: a name of 252 passed above and is now 256.
    if (name.size() > maximumNameBytes)
        return QStringLiteral("⚠️ Pattern resolves to a filename longer than 255 characters");
    // Cleaning comes last, so it sees the whole name, extension included.
    if (cleanFileName)
        name = ActionExecutor::cleanFileName(name);
    return preview(name);
}

bool renamePatternHolds(const std::string& pattern, std::string_view placeholder)
{
    return contains(pattern, placeholder);
}

std::string insertRenameToken(const std::string& pattern, std::string_view placeholder)
{
    // The pattern comes back untouched, not even trimmed, which lets the editor see that nothing
    // changed.
    if (renamePatternHolds(pattern, placeholder))
        return pattern;
    const auto trimmed = trimWhitespaceAndNewlines(pattern);
    if (trimmed.empty())
        return std::string(placeholder);
    // "a" with "{size}" gives "a-{size}"; "a-" and "a." already end in a separator and get no
    // second one.
    if (trimmed.back() == '-' || trimmed.back() == '.')
        return trimmed + std::string(placeholder);
    return trimmed + "-" + std::string(placeholder);
}

QString archivePreview(const std::string& pattern, SystemTime now)
{
    // A refused name arrives as an ActionError, whose message takes the preview's place; other
    // exceptions pass through.
    try {
        return preview(ActionExecutor::archiveFileName(pattern, previewSourceName, now));
    } catch (const ActionError& error) {
        return QString::fromStdString(error.message());
    }
}

std::string insertArchiveToken(const std::string& pattern, std::string_view token)
{
    // The ending is taken off in any case and put back after the token: "{name}.ZIP" with
    // "{timestamp}" gives "{name}-{timestamp}.zip", and an empty pattern gives "{timestamp}.zip".
    // A token already present is added again, unlike in insertRenameToken.
    auto stem = trimWhitespaceAndNewlines(pattern);
    if (endsWithAsciiCaseless(stem, ".zip"))
        stem.resize(stem.size() - 4);
    const bool bare = stem.empty() || stem.back() == '-' || stem.back() == '_';
    return stem + (bare ? "" : "-") + std::string(token) + ".zip";
}

} // namespace mirabo
