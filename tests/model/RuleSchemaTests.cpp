/*
 * Pins the tables that describe what a rule editor offers: labels, icons, operators, value editors
 * and parameters for each kind of condition and action. Each table test lists its expected rows in
 * full and first compares their number with the enumeration's, so a new case cannot be added
 * without a row here. The grouping checks then cover the order in which kinds are offered and
 * which of them are held back. Several expectations concern combinations that the editor does not
 * offer but stored rules can contain.
 */
#include "model/RuleSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace mirabo;

namespace {

using K = ConditionKind;
using O = Operator;
using V = ConditionValueKind;

// The order matters here and in the date list: the lists are compared element by element, and the
// first entry is also expected as the default operator.
const std::vector<O> textOperators { O::is, O::isNot, O::contains, O::doesNotContain, O::startsWith, O::endsWith,
    O::matchesRegex };
const std::vector<O> dateOperators { O::before, O::after, O::olderThan, O::withinLast };

// Copies the span because std::span has no equality operator, while vectors compare by content and
// can be printed by the test library.
std::vector<O> toVector(std::span<const O> operators)
{
    return { operators.begin(), operators.end() };
}

} // namespace

TEST(RuleSchema, ConditionKindTable)
{
    struct Case {
        K kind;
        std::string_view label;
        std::string_view icon;
        std::vector<O> operators;
        V base;
        bool hasHelp;
    };
    // The operators run in the order they are offered. The base value kind is the editor used when
    // the operator does not call for another one.
    const Case cases[] = {
        { K::name, "Name", "doc", textOperators, V::text, false },
        { K::extension_, "Extension", "puzzlepiece.extension", textOperators, V::text, false },
        { K::kind, "Kind", "doc.viewfinder", { O::is, O::isNot }, V::fileKind, false },
        { K::sizeBytes, "Size", "externaldrive", { O::is, O::isNot, O::greaterThan, O::lessThan }, V::size, false },
        { K::tags, "Tags", "tag", textOperators, V::text, false },
        { K::colorLabel, "Color label", "paintpalette", { O::is, O::isNot }, V::colorLabel, false },
        { K::contents, "Contents", "text.viewfinder", textOperators, V::text, true },
        { K::createdAt, "Date created", "calendar.badge.plus", dateOperators, V::absoluteDate, false },
        { K::dateModified, "Date modified", "calendar.badge.clock", dateOperators, V::absoluteDate, false },
        { K::dateAdded, "Date added", "calendar.day.timeline.left", dateOperators, V::absoluteDate, false },
        { K::downloadedFromWebsite, "Downloaded from website", "globe", textOperators, V::text, true },
        { K::downloadedWithApp, "Downloaded with app", "macwindow", { O::is }, V::appPicker, true },
        { K::rawWhereFromMetadata, "Raw where-from metadata", "curlybraces", textOperators, V::text, true },
    };
    // Stops the test when a row is missing, since the loop below visits only the rows listed and
    // would not notice a kind left out.
    ASSERT_EQ(std::size(cases), allCases<ConditionKind>().size());
    for (const auto& c : cases) {
        // Names the row in every failure message of this pass, as the checks themselves do not say
        // which kind they concern.
        SCOPED_TRACE(rawValue(c.kind));
        EXPECT_EQ(label(c.kind), c.label);
        EXPECT_EQ(iconSystemName(c.kind), c.icon);
        EXPECT_EQ(toVector(validOperators(c.kind)), c.operators);
        // Ties the default to the first valid operator: "is" for the text kinds, "before" for the
        // date kinds.
        EXPECT_EQ(defaultOperator(c.kind), c.operators.front());
        EXPECT_EQ(baseValueKind(c.kind), c.base);
        // Only the presence of help is compared here. Three of the four texts are pinned word for
        // word after the loop.
        EXPECT_EQ(helpText(c.kind).has_value(), c.hasHelp);
    }
    EXPECT_EQ(helpText(K::contents),
        "Matches text from plain files, PDFs, Word documents, and images via OCR when available.");
    EXPECT_EQ(helpText(K::downloadedWithApp),
        "Uses the app named in the file's user.com.apple.quarantine attribute. Browsers and download tools on Linux "
        "do not record it, so this holds only for files that carry it, such as files copied from macOS with their "
        "attributes.");
    EXPECT_EQ(helpText(K::downloadedFromWebsite),
        "Uses the download metadata that browsers and download tools record. Availability depends on the app that "
        "created the file.");
}

TEST(RuleSchema, OperatorTable)
{
    struct Case {
        O op;
        std::string_view label;
        bool relative;
    };
    // Only the last two operators take a span of time instead of a fixed date. The label of
    // olderThan is worded as the negation of withinLast, so the two read as opposites.
    const Case cases[] = {
        { O::is, "is", false },
        { O::isNot, "is not", false },
        { O::contains, "contains", false },
        { O::doesNotContain, "does not contain", false },
        { O::startsWith, "starts with", false },
        { O::endsWith, "ends with", false },
        { O::matchesRegex, "matches regex", false },
        { O::greaterThan, "greater than", false },
        { O::lessThan, "less than", false },
        { O::before, "is before", false },
        { O::after, "is after", false },
        { O::olderThan, "is not in the last", true },
        { O::withinLast, "is within the last", true },
    };
    ASSERT_EQ(std::size(cases), allCases<Operator>().size());
    for (const auto& c : cases) {
        EXPECT_EQ(label(c.op), c.label);
        EXPECT_EQ(usesRelativeDateValue(c.op), c.relative) << c.label;
    }
}

TEST(RuleSchema, GroupsAndValueEditors)
{
    // The first group has no title, which is distinct from an empty one. The raw where-from kind
    // belongs to no group, though it still has a row in the table above.
    const std::vector<ConditionKindGroup> conditionGroups {
        { std::nullopt,
            { K::name, K::extension_, K::kind, K::sizeBytes, K::tags, K::colorLabel, K::contents, K::createdAt,
                K::dateModified, K::dateAdded } },
        { "Metadata", { K::downloadedFromWebsite, K::downloadedWithApp } },
    };
    EXPECT_EQ(RuleSchema::conditionKindGroups(), conditionGroups);
    const auto& kinds = RuleSchema::conditionKinds();
    // Ten ungrouped kinds and two under Metadata make 12 of the 13 cases, so the flat list leaves
    // out the same kind as the groups do.
    EXPECT_EQ(kinds.size(), 12u);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), K::rawWhereFromMetadata), 0);
    EXPECT_EQ(kinds.back(), K::downloadedWithApp);

    struct Case {
        K kind;
        O op;
        V expected;
    };
    // Shows the precedence. A regex operator always gets the regex editor, even for a size. Next,
    // a relative operator on a date kind gets the relative editor. Everything else falls back to
    // the kind's base, so a creation date with "is" still gives an absolute date although that
    // operator is not offered for it.
    const Case cases[] = {
        { K::tags, O::matchesRegex, V::regex },
        { K::downloadedWithApp, O::matchesRegex, V::regex }, // not offered, but stored rules may hold it
        { K::sizeBytes, O::matchesRegex, V::regex },
        { K::createdAt, O::withinLast, V::relativeDate },
        { K::dateAdded, O::olderThan, V::relativeDate },
        { K::dateModified, O::after, V::absoluteDate },
        { K::createdAt, O::is, V::absoluteDate },
        { K::name, O::withinLast, V::text }, // relative values belong to date kinds only
        { K::kind, O::isNot, V::fileKind },
        { K::sizeBytes, O::greaterThan, V::size },
        { K::colorLabel, O::is, V::colorLabel },
        { K::downloadedWithApp, O::is, V::appPicker },
        { K::rawWhereFromMetadata, O::contains, V::text },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RuleSchema::valueKind(c.kind, c.op), c.expected) << rawValue(c.kind) << " " << rawValue(c.op);

    // Has to stop the test on failure, because the checks below index entry 8 directly.
    ASSERT_EQ(FileKindCatalog::all.size(), 11u);
    EXPECT_EQ(FileKindCatalog::all.front().value, "image");
    EXPECT_EQ(FileKindCatalog::all[8].value, "disk_image");
    EXPECT_EQ(FileKindCatalog::all[8].label, "Disk Image");
    EXPECT_EQ(FileKindCatalog::all.back().label, "Application");
}

TEST(RuleSchema, ActionKindTable)
{
    using A = ActionKind;
    using P = ActionParamKind;
    struct Case {
        A kind;
        std::string_view label;
        std::string_view icon;
        bool options;
        std::vector<ActionParamSpec> params;
    };
    // The options flag and the parameter list are independent: uncompress has options but no
    // parameters, and adding a tag has a parameter but no options. Parameter names are keys, such
    // as "destination", that an action's stored parameters use.
    const Case cases[] = {
        { A::moveToFolder, "Move to folder", "arrow.right.doc.on.clipboard", true,
            { { "destination", P::folderPath } } },
        { A::copyToFolder, "Copy to folder", "doc.on.doc", true, { { "destination", P::folderPath } } },
        { A::rename, "Rename", "pencil", true, { { "pattern", P::renamePattern } } },
        { A::moveToTrash, "Move to Trash", "trash", false, {} },
        { A::delete_, "Delete", "trash", false, {} },
        { A::addTag, "Add tag", "tag", false, { { "tags", P::tags } } },
        { A::removeTag, "Remove tag", "tag", false, { { "tags", P::tags } } },
        { A::setColorLabel, "Set color label", "paintpalette", false, { { "color", P::colorLabel } } },
        { A::runScript, "Run script", "terminal", false, { { "script", P::script } } },
        { A::runShortcut, "Run shortcut", "square.stack.3d.up", true, { { "shortcut_name", P::shortcut } } },
        { A::openApplication, "Open application", "app", true, { { "application_path", P::applicationPath } } },
        { A::importToLibrary, "Import to library", "tray.full", true,
            { { "library_type", P::libraryType }, { "target_playlist", P::playlist } } },
        { A::compress, "Compress", "archivebox", true,
            { { "archive_name", P::archiveName }, { "destination", P::folderPath } } },
        { A::uncompress, "Uncompress", "doc.zipper", true, {} },
    };
    ASSERT_EQ(std::size(cases), allCases<ActionKind>().size());
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.kind));
        EXPECT_EQ(label(c.kind), c.label);
        EXPECT_EQ(iconSystemName(c.kind), c.icon);
        EXPECT_EQ(hasOptions(c.kind), c.options);
        // Compares names, kinds and order, so swapping the two parameters of compress would fail.
        EXPECT_EQ(params(c.kind), c.params);
    }
    // Shows that equality looks at the parameter kind as well as the name. Without that, the table
    // comparison above would accept a wrong kind under the right name.
    EXPECT_NE((ActionParamSpec { "destination", P::folderPath }), (ActionParamSpec { "destination", P::archiveName }));

    // The groups hold 5, 3, 3, 2 and 1 kinds, 14 in total, so unlike the conditions no action is
    // held back.
    const std::vector<ActionKindGroup> groups {
        { std::nullopt, { A::moveToFolder, A::copyToFolder, A::rename, A::compress, A::uncompress } },
        { "Tags", { A::addTag, A::removeTag, A::setColorLabel } },
        { "Automation", { A::runScript, A::runShortcut, A::openApplication } },
        { "Disposal", { A::moveToTrash, A::delete_ } },
        { "Library", { A::importToLibrary } },
    };
    EXPECT_EQ(RuleSchema::actionKindGroups(), groups);
    const auto& kinds = RuleSchema::actionKinds();
    // Fourteen distinct kinds in a list of fourteen mean that each action is offered exactly once.
    EXPECT_EQ(std::set<A>(kinds.begin(), kinds.end()).size(), 14u);
    EXPECT_EQ(kinds.size(), 14u);
    // Index 3 falls on the fourth entry of the first group, which shows that the flat list follows
    // the groups and not the order of the table above.
    EXPECT_EQ(kinds[3], A::compress);
    EXPECT_EQ(kinds.back(), A::importToLibrary);
}
