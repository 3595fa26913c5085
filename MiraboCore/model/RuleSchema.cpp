/*
 * Maps each operator, condition kind and action kind to what an editor row needs: its label, icon,
 * help, allowed operators, value editor and main parameters. The lookups are switches over
 * constant tables or over lists built once, so they hold no changing state and can be called in
 * any order. Two group lists define the menus, and the flat kind lists are derived from them.
 * Choosing a value editor combines the kind's base editor with the operator in use. A new
 * enumerator has to be added to the switches here and, to appear in a menu, to a group.
 */
#include "model/RuleSchema.h"

namespace mirabo {
namespace {

// The order matters twice: it is the order in which operators are offered, and defaultOperator
// takes the first one. These arrays have static storage, so the spans handed out by validOperators
// stay valid for the whole run.
constexpr std::array textOperators {
    Operator::is,
    Operator::isNot,
    Operator::contains,
    Operator::doesNotContain,
    Operator::startsWith,
    Operator::endsWith,
    Operator::matchesRegex,
};
constexpr std::array equalityOperators { Operator::is, Operator::isNot };
constexpr std::array sizeOperators { Operator::is, Operator::isNot, Operator::greaterThan, Operator::lessThan };
// The first two compare with a given day, the last two with a span of time back from now.
// valueKind relies on this split to choose between two editors for the same kind.
constexpr std::array dateOperators { Operator::before, Operator::after, Operator::olderThan, Operator::withinLast };
constexpr std::array appOperators { Operator::is };

// Adjacent literals are joined as they stand, so the space before the first closing quote is what
// separates the two sentences.
constexpr std::string_view downloadMetadataHelp = "Uses the download metadata that browsers and download tools record. "
                                                  "Availability depends on the app that created the file.";
// Browsers and download tools here record where a file came from, never
// which app fetched it; only the quarantine attribute names the app.
constexpr std::string_view downloadedWithAppHelp
    = "Uses the app named in the file's user.com.apple.quarantine attribute. Browsers and download tools on Linux "
      "do not record it, so this holds only for files that carry it, such as files copied from macOS with their "
      "attributes.";

// Kind is named by the caller while the group type is deduced, so one template serves both
// condition and action groups; it needs only a kinds member. Order is kept and nothing is
// deduplicated, so a kind placed in two groups would appear twice in the flat list.
template <typename Kind> std::vector<Kind> concatenated(const auto& groups)
{
    std::vector<Kind> kinds;
    for (const auto& group : groups)
        kinds.insert(kinds.end(), group.kinds.begin(), group.kinds.end());
    return kinds;
}

} // namespace

// The switch has no default, so a compiler that checks enum switches can point out an enumerator
// without a label. A value outside the enum falls through to the empty view. The texts are
// literals, so callers may keep the returned view.
std::string_view label(Operator op)
{
    switch (op) {
    case Operator::is:
        return "is";
    case Operator::isNot:
        return "is not";
    case Operator::contains:
        return "contains";
    case Operator::doesNotContain:
        return "does not contain";
    case Operator::startsWith:
        return "starts with";
    case Operator::endsWith:
        return "ends with";
    case Operator::matchesRegex:
        return "matches regex";
    case Operator::greaterThan:
        return "greater than";
    case Operator::lessThan:
        return "less than";
    case Operator::before:
        return "is before";
    case Operator::after:
        return "is after";
    // These two labels are worded to run on into a count and a unit, as in "is not in the last 3
    // days", and are exact opposites of each other.
    case Operator::olderThan:
        return "is not in the last";
    case Operator::withinLast:
        return "is within the last";
    }
    return {};
}

bool usesRelativeDateValue(Operator op)
{
    // An operator added here also changes the editor that valueKind picks for the date kinds, but
    // has no effect on the others.
    return op == Operator::olderThan || op == Operator::withinLast;
}

// Overloads are chosen by enum type, so the same call labels an operator, a condition or an
// action. The raw metadata kind has a label although no menu group lists it, because a stored
// condition of that kind is still shown.
std::string_view label(ConditionKind kind)
{
    switch (kind) {
    case ConditionKind::name:
        return "Name";
    case ConditionKind::extension_:
        return "Extension";
    case ConditionKind::kind:
        return "Kind";
    case ConditionKind::sizeBytes:
        return "Size";
    case ConditionKind::tags:
        return "Tags";
    case ConditionKind::colorLabel:
        return "Color label";
    case ConditionKind::contents:
        return "Contents";
    case ConditionKind::createdAt:
        return "Date created";
    case ConditionKind::dateModified:
        return "Date modified";
    case ConditionKind::dateAdded:
        return "Date added";
    case ConditionKind::downloadedFromWebsite:
        return "Downloaded from website";
    case ConditionKind::downloadedWithApp:
        return "Downloaded with app";
    case ConditionKind::rawWhereFromMetadata:
        return "Raw where-from metadata";
    }
    return {};
}

// Kept apart from the labels, so wording can change without touching icons. A value outside the
// enum gives an empty name, which a caller has to be ready for.
std::string_view iconSystemName(ConditionKind kind)
{
    switch (kind) {
    case ConditionKind::name:
        return "doc";
    case ConditionKind::extension_:
        return "puzzlepiece.extension";
    case ConditionKind::kind:
        return "doc.viewfinder";
    case ConditionKind::sizeBytes:
        return "externaldrive";
    case ConditionKind::tags:
        return "tag";
    case ConditionKind::colorLabel:
        return "paintpalette";
    case ConditionKind::contents:
        return "text.viewfinder";
    case ConditionKind::createdAt:
        return "calendar.badge.plus";
    case ConditionKind::dateModified:
        return "calendar.badge.clock";
    case ConditionKind::dateAdded:
        return "calendar.day.timeline.left";
    case ConditionKind::downloadedFromWebsite:
        return "globe";
    case ConditionKind::downloadedWithApp:
        return "macwindow";
    case ConditionKind::rawWhereFromMetadata:
        return "curlybraces";
    }
    return {};
}

std::optional<std::string_view> helpText(ConditionKind kind)
{
    switch (kind) {
    case ConditionKind::contents:
        return "Matches text from plain files, PDFs, Word documents, and images via OCR when available.";
    case ConditionKind::downloadedWithApp:
        return downloadedWithAppHelp;
    case ConditionKind::downloadedFromWebsite:
    case ConditionKind::rawWhereFromMetadata:
        return downloadMetadataHelp;
    // Having no help is reported as nullopt, not as empty text, so a caller can tell when to leave
    // the help out altogether.
    default:
        return std::nullopt;
    }
}

// The kinds with a restricted choice are named, and the rest get the text operators: name,
// extension, tags, contents, website and raw metadata. A new kind that is not text must be given
// its own case, or it will be offered "contains" and the like.
std::span<const Operator> validOperators(ConditionKind kind)
{
    switch (kind) {
    case ConditionKind::kind:
    case ConditionKind::colorLabel:
        return equalityOperators;
    case ConditionKind::sizeBytes:
        return sizeOperators;
    case ConditionKind::createdAt:
    case ConditionKind::dateModified:
    case ConditionKind::dateAdded:
        return dateOperators;
    case ConditionKind::downloadedWithApp:
        return appOperators;
    default:
        return textOperators;
    }
}

Operator defaultOperator(ConditionKind kind)
{
    const auto operators = validOperators(kind);
    // Calling front() on an empty span is undefined, hence the test, though each table above has
    // at least one entry. By the table order, a date kind starts with "is before" and the other
    // kinds start with "is".
    return operators.empty() ? Operator::is : operators.front();
}

// This grouping has to stay in step with validOperators: a kind that offers the date operators
// must be absoluteDate here, or valueKind will not switch it to the relative editor. Tags fall
// under the default and are edited as text.
ConditionValueKind baseValueKind(ConditionKind kind)
{
    switch (kind) {
    case ConditionKind::kind:
        return ConditionValueKind::fileKind;
    case ConditionKind::sizeBytes:
        return ConditionValueKind::size;
    case ConditionKind::colorLabel:
        return ConditionValueKind::colorLabel;
    case ConditionKind::createdAt:
    case ConditionKind::dateModified:
    case ConditionKind::dateAdded:
        return ConditionValueKind::absoluteDate;
    case ConditionKind::downloadedWithApp:
        return ConditionValueKind::appPicker;
    default:
        return ConditionValueKind::text;
    }
}

std::string_view label(ActionKind kind)
{
    switch (kind) {
    case ActionKind::moveToFolder:
        return "Move to folder";
    case ActionKind::copyToFolder:
        return "Copy to folder";
    case ActionKind::rename:
        return "Rename";
    case ActionKind::moveToTrash:
        return "Move to Trash";
    case ActionKind::delete_:
        return "Delete";
    case ActionKind::addTag:
        return "Add tag";
    case ActionKind::removeTag:
        return "Remove tag";
    case ActionKind::setColorLabel:
        return "Set color label";
    case ActionKind::runScript:
        return "Run script";
    case ActionKind::runShortcut:
        return "Run shortcut";
    case ActionKind::openApplication:
        return "Open application";
    case ActionKind::importToLibrary:
        return "Import to library";
    case ActionKind::compress:
        return "Compress";
    case ActionKind::uncompress:
        return "Uncompress";
    }
    return {};
}

std::string_view iconSystemName(ActionKind kind)
{
    switch (kind) {
    case ActionKind::moveToFolder:
        return "arrow.right.doc.on.clipboard";
    case ActionKind::copyToFolder:
        return "doc.on.doc";
    case ActionKind::rename:
        return "pencil";
    // Trashing and deleting share an icon, as do adding and removing a tag, so an icon alone does
    // not identify an action; the label does.
    case ActionKind::moveToTrash:
    case ActionKind::delete_:
        return "trash";
    case ActionKind::addTag:
    case ActionKind::removeTag:
        return "tag";
    case ActionKind::setColorLabel:
        return "paintpalette";
    case ActionKind::runScript:
        return "terminal";
    case ActionKind::runShortcut:
        return "square.stack.3d.up";
    case ActionKind::openApplication:
        return "app";
    case ActionKind::importToLibrary:
        return "tray.full";
    case ActionKind::compress:
        return "archivebox";
    case ActionKind::uncompress:
        return "doc.zipper";
    }
    return {};
}

bool hasOptions(ActionKind kind)
{
    switch (kind) {
    case ActionKind::moveToFolder:
    case ActionKind::copyToFolder:
    case ActionKind::rename:
    case ActionKind::runShortcut:
    case ActionKind::openApplication:
    case ActionKind::importToLibrary:
    case ActionKind::compress:
    case ActionKind::uncompress:
        return true;
    // Moving to the trash, deleting, the tag and color actions and running a script have no
    // options panel. This is independent of params: uncompress has options but no main parameters,
    // while addTag has a main parameter but no options.
    default:
        return false;
    }
}

const std::vector<ActionParamSpec>& params(ActionKind kind)
{
    using P = ActionParamKind;
    auto paramSpec = [](std::string_view key, P editor) { return ActionParamSpec { std::string(key), editor }; };
    // Each list is built on the first call and lives until the program ends, so the returned
    // references stay valid and later calls allocate nothing. Initialization of local statics is
    // thread-safe. Kinds that share a list return the same object, so moving and copying cannot
    // differ in their main parameters unless they are given separate lists.
    static const std::vector<ActionParamSpec> none;
    static const std::vector<ActionParamSpec> destination { paramSpec(ActionParam::destination, P::folderPath) };
    static const std::vector<ActionParamSpec> pattern { paramSpec(ActionParam::pattern, P::renamePattern) };
    static const std::vector<ActionParamSpec> tags { paramSpec(ActionParam::tags, P::tags) };
    static const std::vector<ActionParamSpec> color { paramSpec(ActionParam::color, P::colorLabel) };
    static const std::vector<ActionParamSpec> script { paramSpec(ActionParam::script, P::script) };
    static const std::vector<ActionParamSpec> shortcut { paramSpec(ActionParam::shortcutName, P::shortcut) };
    static const std::vector<ActionParamSpec> application { paramSpec(
        ActionParam::applicationPath, P::applicationPath) };
    static const std::vector<ActionParamSpec> library { paramSpec(ActionParam::libraryType, P::libraryType),
        paramSpec(ActionParam::targetPlaylist, P::playlist) };
    // Order is what the editor shows: the archive name comes before the folder. The destination
    // key is the same one that the move and copy actions use.
    static const std::vector<ActionParamSpec> archive { paramSpec(ActionParam::archiveName, P::archiveName),
        paramSpec(ActionParam::destination, P::folderPath) };
    switch (kind) {
    case ActionKind::moveToFolder:
    case ActionKind::copyToFolder:
        return destination;
    case ActionKind::rename:
        return pattern;
    case ActionKind::addTag:
    case ActionKind::removeTag:
        return tags;
    case ActionKind::setColorLabel:
        return color;
    case ActionKind::runScript:
        return script;
    case ActionKind::runShortcut:
        return shortcut;
    case ActionKind::openApplication:
        return application;
    case ActionKind::importToLibrary:
        return library;
    case ActionKind::compress:
        return archive;
    case ActionKind::moveToTrash:
    case ActionKind::delete_:
    case ActionKind::uncompress:
        return none;
    }
    // Reached only by a value outside the enum, which is treated as an action without main
    // parameters.
    return none;
}

namespace RuleSchema {

const std::vector<ConditionKindGroup>& conditionKindGroups()
{
    using K = ConditionKind;
    // Moving a kind between groups, or within one, changes the order of conditionKinds as well.
    // The groups hold 10 and 2 kinds, so that list has 12 entries.
    static const std::vector<ConditionKindGroup> groups {
        { std::nullopt,
            { K::name, K::extension_, K::kind, K::sizeBytes, K::tags, K::colorLabel, K::contents, K::createdAt,
                K::dateModified, K::dateAdded } },
        { "Metadata", { K::downloadedFromWebsite, K::downloadedWithApp } },
    };
    return groups;
}

const std::vector<ConditionKind>& conditionKinds()
{
    // Built on first use from the groups, which the call itself initializes, so there is no
    // dependence on the order in which static objects are set up.
    static const std::vector<ConditionKind> kinds = concatenated<ConditionKind>(conditionKindGroups());
    return kinds;
}

ConditionValueKind valueKind(ConditionKind kind, Operator op)
{
    // A regex needs its own editor whatever the kind, even for a kind whose
    // editor never offers the operator: stored rules may still hold it.
    if (op == Operator::matchesRegex)
        return ConditionValueKind::regex;
    const auto base = baseValueKind(kind);
    // Only a date kind with a relative operator changes editor: createdAt with withinLast gives
    // relativeDate, and with before gives absoluteDate. A stored sizeBytes condition with
    // withinLast keeps the size editor.
    if (base == ConditionValueKind::absoluteDate && usesRelativeDateValue(op))
        return ConditionValueKind::relativeDate;
    return base;
}

const std::vector<ActionKindGroup>& actionKindGroups()
{
    using K = ActionKind;
    // Compressing and uncompressing sit in the untitled group beside the file actions, and the
    // color label goes with the tags. An action kind left out of these groups would still have a
    // label and parameters, but would be missing from actionKinds.
    static const std::vector<ActionKindGroup> groups {
        { std::nullopt, { K::moveToFolder, K::copyToFolder, K::rename, K::compress, K::uncompress } },
        { "Tags", { K::addTag, K::removeTag, K::setColorLabel } },
        { "Automation", { K::runScript, K::runShortcut, K::openApplication } },
        { "Disposal", { K::moveToTrash, K::delete_ } },
        { "Library", { K::importToLibrary } },
    };
    return groups;
}

const std::vector<ActionKind>& actionKinds()
{
    // The group sizes 5, 3, 3, 2 and 1 add up to the fourteen kinds promised in the header; a
    // change to the groups has to keep that sum true.
    static const std::vector<ActionKind> kinds = concatenated<ActionKind>(actionKindGroups());
    return kinds;
}

} // namespace RuleSchema

} // namespace mirabo
