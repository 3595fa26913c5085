/*
 * Runs tables of rule conditions and actions through RuleValidator::validate and compares the
 * message each one yields with an expected text, where an empty optional means the item is
 * accepted. Two small builders fill in the fields that the rows do not vary, and onlyMessage()
 * reduces the returned list of issues to one optional text. The rows fix which input is refused,
 * with which words, and which message wins when two checks would fail. The final test passes
 * several actions together, because there the order and number of issues matter.
 */
#include "model/RuleValidator.h"
#include "model/SizeValue.h"

#include <gtest/gtest.h>

using namespace mirabo;

namespace {

using O = JSONValue::Object;
using A = JSONValue::Array;

// The kind is fixed to name, so the value is judged as plain text or as a regex, never as a size.
// A test that needs another kind has to build its Condition in full.
Condition condition(Operator op, std::string value)
{
    return { "C", "R", ConditionKind::name, op, std::move(value) };
}

// Takes the parameters by value, so a table row can be passed in and still be printed afterwards.
// A JSONValue may also be null or an array here, which the rows use to try parameters that are not
// an object.
Action action(ActionKind kind, JSONValue params)
{
    return { "A", "R", kind, std::move(params), 0 };
}

std::optional<std::string> onlyMessage(const std::vector<RuleValidator::Issue>& issues)
{
    // No issue becomes nullopt, which is how the tables write "accepted".
    if (issues.empty())
        return std::nullopt;
    // Has to be EXPECT: the ASSERT macros return without a value and so do not compile in a
    // function that returns one. With two issues the test fails here and still goes on to compare
    // the first message.
    EXPECT_EQ(issues.size(), 1u);
    return issues.front().message;
}

} // namespace

TEST(RuleValidator, Conditions)
{
    struct Case {
        Operator op;
        std::string value;
        std::optional<std::string> expected;
    };
    // Blank text is refused under every operator tried, and that check wins over the regex check,
    // since " \t " would itself compile as a pattern. The same text "[a-z" appears under
    // matchesRegex and under contains to show that the operator decides whether it is compiled.
    const Case cases[] = {
        { Operator::is, "", "Condition value cannot be empty" },
        { Operator::contains, "   ", "Condition value cannot be empty" },
        { Operator::matchesRegex, " \t ", "Condition value cannot be empty" }, // one message, not two
        { Operator::is, "\u3000", "Condition value cannot be empty" }, // ideographic space
        { Operator::is, "\n", std::nullopt }, // line breaks are not trimmed here
        { Operator::matchesRegex, "[a-z", "Regex pattern is invalid" },
        { Operator::matchesRegex, "(?<name", "Regex pattern is invalid" },
        { Operator::matchesRegex, "^[a-z]+\\d{2}$", std::nullopt },
        { Operator::matchesRegex, "\\p{Lu}+", std::nullopt }, // ICU syntax
        { Operator::contains, "[a-z", std::nullopt }, // only regex conditions are compiled
    };
    // Each condition is validated alone, so an issue can only come from its own row. The value is
    // printed on failure because the rows have no names.
    for (const auto& c : cases)
        EXPECT_EQ(onlyMessage(RuleValidator::validate({ condition(c.op, c.value) })), c.expected) << c.value;

    // The vector type is spelled out because validate() also accepts a list of actions, and a bare
    // {} would fit both overloads.
    EXPECT_TRUE(RuleValidator::validate(std::vector<Condition> {}).empty());
}

TEST(RuleValidator, SizeValuesMustBeReadableInFull)
{
    // Uses the shared constant instead of retyping the text, so a new wording does not break these
    // rows.
    const std::optional<std::string> refused = sizeValueInvalidMessage;
    // Accepted are a number alone, a number with a decimal point, and units in either case.
    // Refused is text of which only a part could be read: "1,5 MB" starts with a readable 1, but
    // must not pass as 1 or 5 MB.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { "1.5 MB", std::nullopt },
        { "10", std::nullopt },
        { "2 kb", std::nullopt },
        { "12 bytes", std::nullopt },
        { "1,5 MB", refused },
        { "1 TB", refused },
        { "500 KiB", refused },
        { "abc", refused },
        { "-5", refused },
    };
    for (const auto& [value, expected] : cases) {
        // Built by hand because condition() would set the kind to name, and the size check would
        // not apply.
        const Condition size { "C", "R", ConditionKind::sizeBytes, Operator::greaterThan, value };
        EXPECT_EQ(onlyMessage(RuleValidator::validate({ size })), expected) << value;
    }
    // Other kinds keep their text as it is.
    EXPECT_EQ(onlyMessage(RuleValidator::validate({ condition(Operator::contains, "1 TB") })), std::nullopt);
}

TEST(RuleValidator, Actions)
{
    using K = ActionKind;
    // The expected texts are held as optionals so that they fit the same column as nullopt.
    const std::optional<std::string> destination = "Destination path cannot be empty";
    const std::optional<std::string> tag = "At least one tag is required";
    const std::optional<std::string> relativeFolder = "Destination must be an absolute folder path or start with ~/.";
    const std::optional<std::string> archiveName
        = "Archive name must be a filename, without '/' or null characters, and cannot end with a dot or space.";
    const std::optional<std::string> archiveFolder
        = "Archive destination must be an absolute folder path or start with ~/.";
    struct Case {
        K kind;
        JSONValue params;
        std::optional<std::string> expected;
    };
    // Parameters that are missing, of the wrong type or blank count as empty: 5 as a destination
    // gives the same message as no destination. A line break is not blank there, so "\n" passes
    // the empty check and fails as a relative path. For compress a blank destination or empty name
    // is accepted, and only a given value is checked. The name of 300 bytes becomes 304 with .zip,
    // over the limit of 255.
    const Case cases[] = {
        { K::moveToFolder, JSONValue(), destination },
        { K::moveToFolder, O {}, destination },
        { K::moveToFolder, O { { "destination", 5 } }, destination },
        { K::copyToFolder, O { { "destination", "  \t" } }, destination },
        // A folder that is not absolute would be taken from wherever the
        // application was started; it is used untrimmed, as the move uses it.
        { K::moveToFolder, O { { "destination", "\n" } }, relativeFolder },
        { K::moveToFolder, O { { "destination", "Sorted" } }, relativeFolder },
        { K::copyToFolder, O { { "destination", " /tmp/Sorted" } }, relativeFolder },
        { K::copyToFolder, O { { "destination", "./Sorted" } }, relativeFolder },
        { K::moveToFolder, O { { "destination", "/tmp/Sorted " } }, std::nullopt },
        { K::copyToFolder, O { { "destination", "~/Sorted" } }, std::nullopt },
        { K::moveToFolder, O { { "destination", "~" } }, std::nullopt },
        { K::rename, O { { "pattern", " " } }, "Rename pattern cannot be empty" },
        { K::rename, O { { "pattern", "{name}" } }, std::nullopt },
        { K::openApplication, O { { "application_path", true } }, "Application cannot be empty" },
        { K::openApplication, O { { "application_path", "/usr/share/applications/x.desktop" } }, std::nullopt },
        // Tags: trimmed of blanks and line breaks; "tags" as an array wins
        // over the legacy "tag" even when it yields nothing.
        { K::addTag, O { { "tags", A { " " } }, { "tag", "Invoices" } }, tag },
        { K::addTag, O { { "tags", A { "\n" } } }, tag },
        { K::removeTag, O { { "tags", A {} } }, tag },
        { K::addTag, O { { "tags", A { 1, nullptr, "  Work " } } }, std::nullopt },
        { K::addTag, O { { "tag", "Invoices" } }, std::nullopt },
        { K::addTag, O { { "tag", " \n" } }, tag },
        { K::removeTag, O { { "tags", "Work" }, { "tag", "Home" } }, std::nullopt },
        { K::removeTag, O { { "tags", "Work" } }, tag },
        { K::addTag, A { "Work" }, tag },
        { K::compress, JSONValue(), std::nullopt },
        { K::compress, O { { "destination", " " }, { "archive_name", "" } }, std::nullopt },
        { K::compress, O { { "archive_name", "a/b" } }, archiveName },
        { K::compress, O { { "archive_name", "{name}." } }, archiveName },
        { K::compress, O { { "destination", "Documents" } }, archiveFolder },
        { K::compress, O { { "archive_name", ".." }, { "destination", "Documents" } }, archiveName }, // name first
        { K::compress, O { { "archive_name", std::string(300, 'x') } },
            "Archive name is too long (maximum 255 bytes including .zip)." },
        { K::compress, O { { "archive_name", "{name}-{timestamp}" }, { "destination", "~/Archives" } }, std::nullopt },
        // No test for these: the plan skips or runs them as they are.
        { K::runScript, O { { "script", "" } }, std::nullopt },
        { K::runShortcut, JSONValue(), std::nullopt },
        { K::setColorLabel, O { { "color", "" } }, std::nullopt },
        { K::moveToTrash, JSONValue(), std::nullopt },
        { K::delete_, JSONValue(), std::nullopt },
        { K::importToLibrary, O { { "library_type", "Music" } }, std::nullopt },
        { K::uncompress, JSONValue(), std::nullopt },
    };
    // The kind and the parameters as JSON identify the row when it fails, as several rows share a
    // kind and a message.
    for (const auto& c : cases) {
        EXPECT_EQ(onlyMessage(RuleValidator::validate({ action(c.kind, c.params) })), c.expected)
            << rawValue(c.kind) << " " << c.params.jsonString();
    }
}

TEST(RuleValidator, OneIssuePerFaultyItemInOrder)
{
    // The middle action is valid and must leave no gap or placeholder in the result, so three
    // actions give two issues.
    const auto issues = RuleValidator::validate({
        action(ActionKind::rename, JSONValue()),
        action(ActionKind::delete_, JSONValue()),
        action(ActionKind::moveToFolder, JSONValue()),
    });
    // Vectors compare position by position, so the rename issue has to come first, as its action
    // does.
    const std::vector<RuleValidator::Issue> expected { { "Rename pattern cannot be empty" },
        { "Destination path cannot be empty" } };
    EXPECT_EQ(issues, expected);
    // As with conditions, the named type selects the overload, and an empty list gives no issues.
    EXPECT_TRUE(RuleValidator::validate(std::vector<Action> {}).empty());
}
