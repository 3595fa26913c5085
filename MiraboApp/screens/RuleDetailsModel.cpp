/*
 * Turns the conditions and actions of a rule into rows of text for a read-only display.
 * conditionRows and actionRows do this for a whole rule; actionRows passes each action to
 * actionSummary, which picks the parameters that matter for its kind and uses fixed wording where
 * many of them are missing. The rows hold their own strings and the rule is not changed, so they
 * stay valid after the rule has gone, but do not follow later edits.
 */
#include "screens/RuleDetailsModel.h"

#include "actions/ActionParams.h"
#include "actions/ActionTypes.h"
#include "actions/ScriptActions.h"
#include "actions/Shortcuts.h"
#include "actions/ZipCompression.h"
#include "model/Enums.h"
#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "model/Text.h"

#include <algorithm>

namespace mirabo::RuleDetails {

namespace {

// A parameter's text: the member when it is a JSON string, else "".
std::string text(const Action& action, std::string_view key)
{
    return ActionExecutor::optionalStringParam(action, key).value_or("");
}

// A type that cannot be read gives "Library", so the title still reads "import to Library".
std::string libraryName(const std::string& type)
{
    const auto library = fromRawValue<LibraryType>(type);
    return library ? std::string(label(*library)) : std::string("Library");
}

// Joins up to three parts with middle dots. The name "a.zip", the destination "/tmp" and deletion
// give "a.zip · to /tmp · permanently delete source after success". A blank name shows the text
// {name}.zip as it stands, with nothing filled in. There is always a result, although the type is
// optional.
std::optional<std::string> compressDetail(const Action& action)
{
    std::string archiveName = trimWhitespaceAndNewlines(text(action, ActionParam::archiveName));
    std::string detail = archiveName.empty() ? std::string("{name}.zip") : archiveName;
    const std::string destination = trimWhitespaceAndNewlines(text(action, ActionParam::destination));
    if (!destination.empty())
        detail += " \u00b7 to " + destination;
    if (ActionExecutor::deletesSourceAfterCompression(action))
        detail += " \u00b7 permanently delete source after success";
    return detail;
}

// A stored value that matches no resolution gives no detail, so raw text does not reach the card.
std::optional<std::string> conflictDetail(const std::string& onConflict)
{
    const auto resolution = fromRawValue<MoveConflictResolution>(onConflict);
    if (!resolution)
        return std::nullopt;
    return std::string(label(*resolution));
}

std::string firstScriptLine(const std::string& script)
{
    size_t start = 0;
    while (start <= script.size()) {
        // On the last line find gives npos, which min turns into the size. Start then becomes size
        // + 1 and the loop ends, also for an empty script or one that ends in a line break.
        const size_t end = std::min(script.find('\n', start), script.size());
        if (end > start)
            return script.substr(start, end - start);
        start = end + 1;
    }
    return "run script";
}

} // namespace

std::string tagList(const Action& action)
{
    if (const auto tags = ActionExecutor::stringElements(action.params, ActionParam::tags); tags && !tags->empty()) {
        // The first tag starts the text and each later one brings its own comma, so "a" and "b"
        // become "a, b" with no comma left over. An empty array falls through to the single tag
        // below.
        std::string list = tags->front();
        for (size_t i = 1; i < tags->size(); ++i)
            list += ", " + (*tags)[i];
        return list;
    }
    const std::string single = text(action, "tag");
    return single.empty() ? std::string("tag") : single;
}

ActionSummary actionSummary(const Action& action)
{
    switch (action.kind) {
    case ActionKind::moveToFolder:
    case ActionKind::copyToFolder: {
        // Stays empty when the parameter is missing, so the card shows the title without a second
        // text.
        std::optional<std::string> destination;
        if (const JSONValue* member = action.params[ActionParam::destination])
            destination = member->stringValue();
        return { "to folder", destination };
    }
    case ActionKind::rename: {
        std::optional<std::string> detail;
        if (ActionExecutor::boolParam(action, ActionParam::cleanFileName, false))
            detail = "clean file name";
        return { "to " + text(action, ActionParam::pattern), detail };
    }
    case ActionKind::moveToTrash:
        return { "move to Trash", std::nullopt };
    case ActionKind::delete_:
        return { "delete permanently", std::nullopt };
    case ActionKind::addTag:
        return { "add " + tagList(action), std::nullopt };
    case ActionKind::removeTag:
        return { "remove " + tagList(action), std::nullopt };
    case ActionKind::setColorLabel: {
        const std::string color = text(action, ActionParam::color);
        // An empty color is an instruction of its own and reads as clearing the label, not as a
        // missing value.
        return { color.empty() ? std::string("clear color label") : "set to " + color, std::nullopt };
    }
    case ActionKind::runScript:
        return { firstScriptLine(text(action, ActionParam::script)), std::nullopt };
    case ActionKind::runShortcut: {
        const std::string name = text(action, ActionParam::shortcutName);
        const bool noInput = ActionExecutor::shortcutInputMode(action) == ShortcutInputMode::none;
        // There is always a detail here: each mode other than none reads as "Matched file".
        return { name.empty() ? std::string("run shortcut") : name,
            std::string(noInput ? "No input" : "Matched file") };
    }
    case ActionKind::openApplication: {
        const std::string path = text(action, ActionParam::applicationPath);
        std::optional<std::string> detail;
        if (ActionExecutor::passesFileToApplication(action))
            detail = "with matched file";
        return { path.empty() ? std::string("open application") : paths::deletingExtension(paths::lastComponent(path)),
            detail };
    }
    case ActionKind::importToLibrary: {
        const std::string playlist = text(action, ActionParam::targetPlaylist);
        return { "import to " + libraryName(text(action, ActionParam::libraryType)),
            playlist.empty() ? std::nullopt : std::optional(playlist) };
    }
    case ActionKind::compress:
        return { "create ZIP", compressDetail(action) };
    case ActionKind::uncompress:
        return { "uncompress ZIP", conflictDetail(text(action, ActionParam::onConflict)) };
    }
    // Reached only by a kind that no case names. The switch has no default, so a compiler can warn
    // when a new kind is not handled.
    return { std::string(label(action.kind)), std::nullopt };
}

std::string shownConditionValue(Operator op, const std::string& value)
{
    // Other operators may carry any text, and a value such as "1 days" has to be shown as written
    // there.
    if (!usesRelativeDateValue(op))
        return value;
    for (const char* unit : { "hours", "days", "weeks", "months", "years" }) {
        // The whole value must match, so "1 days" becomes "1 day" while "11 days" stays as it is.
        // Each unit in the list ends in s, which is why dropping one character is enough.
        if (value == std::string("1 ") + unit)
            return value.substr(0, value.size() - 1);
    }
    return value;
}

std::vector<DetailRow> conditionRows(const Rule& rule)
{
    std::vector<DetailRow> rows;
    rows.reserve(rule.conditions.size());
    for (const auto& condition : rule.conditions) {
        // The operator and the value share the title, so a condition row has no detail.
        rows.push_back({ std::string(iconSystemName(condition.kind)), std::string(label(condition.kind)),
            std::string(label(condition.op)) + " " + shownConditionValue(condition.op, condition.value), std::nullopt });
    }
    return rows;
}

std::vector<DetailRow> actionRows(const Rule& rule)
{
    // Sorting pointers leaves the rule untouched and copies no action. They stay valid because
    // rule.actions does not change during the call.
    std::vector<const Action*> ordered;
    for (const auto& action : rule.actions)
        ordered.push_back(&action);
    // The sort must be stable to keep ties in stored order: positions 2, 1, 1 come out as the
    // second, the third and then the first action.
    std::stable_sort(ordered.begin(), ordered.end(),
        [](const Action* a, const Action* b) { return a->position < b->position; });
    std::vector<DetailRow> rows;
    rows.reserve(ordered.size());
    for (const Action* action : ordered) {
        auto summary = actionSummary(*action);
        rows.push_back({ std::string(iconSystemName(action->kind)), std::string(label(action->kind)),
            std::move(summary.title), std::move(summary.detail) });
    }
    return rows;
}

} // namespace mirabo::RuleDetails
