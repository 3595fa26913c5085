/*
 * Checks the evaluation of file conditions against items created on disk, covering names,
 * extensions, kinds, sizes and contents, and checks the parsing of size values on its own. The
 * tests that touch files build their items in a temporary folder, then pass a path and a table of
 * rows to one shared helper, which makes a condition from each row and compares the answer with
 * the expected one. No state passes between tests, so they can run in any order. A recurring rule
 * is that a value, operator or item that cannot be judged yields false, even for a negated
 * operator.
 */
#include "Fixtures.h"

#include "conditions/ConditionEvaluator.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// One table row. The rows are brace-initialized by position, so the order of these fields must
// match the tables.
struct Case {
    ConditionKind kind;
    Operator op;
    std::string value;
    bool expected;
};

// Runs each row against the item at `path`, which need not exist: a missing path is how the tests
// check items without attributes. A failed row is reported with its kind, operator and value, and
// the remaining rows still run.
void expectCases(const std::string& path, std::initializer_list<Case> cases)
{
    for (const auto& c : cases) {
        EXPECT_EQ(ConditionEvaluator::evaluate(makeCondition(c.kind, c.op, c.value), path), c.expected)
            << rawValue(c.kind) << " " << rawValue(c.op) << " '" << c.value << "' on " << path;
    }
}

using K = ConditionKind;
using O = Operator;

// Name operators see the name without its extension, so "contains pdf" fails on report.pdf while
// "ends with port" holds. Only "is" and "is not" also accept the full name. Names are
// case-sensitive; extensions are not, even in a regular expression.
TEST(ConditionEvaluator, NameAndExtension)
{
    TempDir dir;
    const auto report = dir / "report.pdf";
    writeFile(report, "x");
    // An empty value is a prefix of every name, yet "contains" treats it as no match and "does not
    // contain" as its opposite. Leading dots are dropped from an extension value, however many,
    // but a leading space is kept and prevents the match.
    expectCases(report,
        {
            { K::name, O::is, "report", true },
            { K::name, O::is, "report.pdf", true },
            { K::name, O::isNot, "report.pdf", false },
            { K::name, O::isNot, "Report", true },
            { K::name, O::is, "Report", false },
            { K::name, O::contains, "pdf", false },
            { K::name, O::endsWith, "port", true },
            { K::name, O::startsWith, "", true },
            { K::name, O::contains, "", false },
            { K::name, O::doesNotContain, "", true },
            { K::name, O::matchesRegex, "^rep.rt$", true },
            { K::name, O::matchesRegex, "(", false },
            { K::name, O::greaterThan, "a", false },
            { K::extension_, O::is, ".PDF", true },
            { K::extension_, O::is, "..pdf", true },
            { K::extension_, O::is, " pdf", false },
            { K::extension_, O::matchesRegex, "^P", true },
            { K::extension_, O::matchesRegex, "(", false },
            { K::extension_, O::startsWith, "PD", true },
            { K::extension_, O::lessThan, "pdf", false },
        });
}

// The file name holds é as one code point and the values spell it as e plus a combining accent. A
// prefix or substring may not stop between the letter and its accent, whereas a suffix may begin
// with the accent alone.
TEST(ConditionEvaluator, NamesCompareByCanonicalEquivalence)
{
    TempDir dir;
    const auto precomposed = dir / "caf\u00E9 menu.txt";
    writeFile(precomposed, "x");
    expectCases(precomposed,
        {
            { K::name, O::is, "cafe\u0301 menu", true },
            { K::name, O::startsWith, "cafe\u0301", true },
            { K::name, O::contains, "e\u0301 m", true },
            // "e" alone is only part of the character é.
            { K::name, O::startsWith, "cafe", false },
            { K::name, O::contains, "cafe", false },
            { K::name, O::endsWith, "\u0301 menu", true },
        });
    // A file name that is not UTF-8 still matches byte for byte.
    const auto raw = dir / "scan\xFF.txt";
    writeFile(raw, "x");
    expectCases(raw, { { K::name, O::is, "scan\xFF", true }, { K::name, O::contains, "\xFF", true } });
}

// The dot that begins a hidden name does not start an extension, so the whole ".bashrc" is the
// name and the extension is empty. The kind then falls back to "document".
TEST(ConditionEvaluator, HiddenNamesHaveNoExtension)
{
    TempDir dir;
    const auto hidden = dir / ".bashrc";
    writeFile(hidden, "x");
    expectCases(hidden,
        {
            { K::name, O::is, ".bashrc", true },
            { K::extension_, O::is, "bashrc", false },
            { K::extension_, O::is, "", true },
            { K::kind, O::is, "document", true },
        });
}

TEST(ConditionEvaluator, KindOfRealItems)
{
    TempDir dir;
    writeFile(dir / "a.JPG", "x");
    writeFile(dir / "README", "x");
    writeFile(dir / "notes.markdown", "x");
    writeFile(dir / "disk.sparseimage", "x");
    // Folders with file-like names show that being a directory outranks the extension: photos.jpg
    // is a folder, not an image. Only a final .app makes an application, so Tool.APP.d stays a
    // folder.
    ASSERT_EQ(::mkdir((dir / "photos.jpg").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "Tool.app").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "Tool.APP.d").c_str(), 0700), 0);
    // The target is a folder, so following the link would give "folder" instead of "image".
    ASSERT_EQ(::symlink((dir / "photos.jpg").c_str(), (dir / "link.jpg").c_str()), 0);

    struct KindCase {
        std::string name;
        std::string kind;
    };
    const KindCase cases[] = {
        { "a.JPG", "image" },
        { "README", "document" },
        { "notes.markdown", "text" },
        { "disk.sparseimage", "disk_image" },
        { "photos.jpg", "folder" },
        { "Tool.app", "application" },
        { "Tool.APP.d", "folder" },
        // A link is judged by its own name: its attributes are the link's.
        { "link.jpg", "image" },
    };
    // "contains" is expected to be false even with the exact kind, because kinds support only
    // whole-value comparison.
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        expectCases(path,
            {
                { K::kind, O::is, c.kind, true },
                { K::kind, O::isNot, c.kind, false },
                { K::kind, O::contains, c.kind, false },
            });
    }
    expectCases(dir / "a.JPG", { { K::kind, O::is, "Image", false } });
    // Without attributes nothing about the kind holds, not even "is not".
    expectCases(dir / "missing.jpg", { { K::kind, O::is, "image", false }, { K::kind, O::isNot, "folder", false } });
}

// Units are powers of 1024 in either case, with optional spaces: 1.5 MB is 1.5 × 1024 × 1024 =
// 1572864. Fractions of a byte are cut off, so 1023.9 gives 1023, and a product too large for 64
// bits stops at the maximum instead of wrapping.
TEST(ConditionEvaluator, SizeValues)
{
    struct SizeCase {
        std::string value;
        std::optional<uint64_t> bytes;
    };
    const SizeCase cases[] = {
        { "1.5 MB", 1572864 },
        { "10MB", 10485760 },
        { " 2 kb ", 2048 },
        { "0.5 Kb", 512 },
        { ".5kb", 512 },
        { "3 GB", 3221225472 },
        { "12 bytes", 12 },
        { "7 B", 7 },
        { "99999999999 GB", 18446744073709551615ULL },
        { "1023.9", 1023 },
        { "0", 0 },
        // Values that cannot be read in full are no size at all, rather than
        // the 0 or 1 byte their readable start would give.
        { "1,5 MB", std::nullopt },
        { "1 TB", std::nullopt },
        { "500 KiB", std::nullopt },
        { "-5", std::nullopt },
        { "abc", std::nullopt },
        { "1.2.3", std::nullopt },
        { "", std::nullopt },
        { "1e3", std::nullopt },
        { "1 2 kb", std::nullopt },
        { "\u0661\u0662", std::nullopt }, // Arabic-Indic digits are numeric but not readable
        { "\u0661 kb", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConditionEvaluator::parseSize(c.value), c.bytes) << c.value;
}

// The file is exactly 1 kb, which puts it on the boundary: "greater than" and "less than" are both
// strict and both fail there, while 1023 and 1025 fall on either side.
TEST(ConditionEvaluator, SizeOfRealFiles)
{
    TempDir dir;
    const auto file = dir / "k.bin";
    writeFile(file, std::string(1024, 'x'));
    expectCases(file,
        {
            { K::sizeBytes, O::greaterThan, "1 kb", false },
            { K::sizeBytes, O::lessThan, "1 kb", false },
            { K::sizeBytes, O::is, "1 kb", true },
            { K::sizeBytes, O::isNot, "1024", false },
            { K::sizeBytes, O::greaterThan, "1023", true },
            { K::sizeBytes, O::lessThan, "1025 b", true },
            { K::sizeBytes, O::startsWith, "1", false },
            // An unreadable value holds for no file, not even by "is not" or
            // "greater than" its readable start.
            { K::sizeBytes, O::greaterThan, "1,5 MB", false },
            { K::sizeBytes, O::greaterThan, "1 TB", false },
            { K::sizeBytes, O::lessThan, "500 KiB", false },
            { K::sizeBytes, O::isNot, "abc", false },
            { K::sizeBytes, O::greaterThan, "-5", false },
        });
    expectCases(dir / "missing", { { K::sizeBytes, O::isNot, "5", false }, { K::sizeBytes, O::lessThan, "5", false } });
}

// The file exists, so a false answer cannot be blamed on missing attributes. The "is not" row is
// telling: the file was modified just now, so a plain negated comparison with 2024-01-01 would be
// true.
TEST(ConditionEvaluator, OperatorsOutsideAKindAreFalse)
{
    TempDir dir;
    const auto file = dir / "a.txt";
    writeFile(file, "a");
    expectCases(file,
        {
            { K::createdAt, O::is, "2024-01-01", false },
            { K::dateModified, O::isNot, "2024-01-01", false },
            { K::dateAdded, O::contains, "1 day", false },
            { K::downloadedFromWebsite, O::greaterThan, "1", false },
            { K::rawWhereFromMetadata, O::withinLast, "1 day", false },
            { K::contents, O::greaterThan, "a", false },
        });
}

// ^(a+)+$ backtracks exponentially on a run of "a" that ends in another
// character: 40 of them would keep the processing queue busy for hours. The
// search gives up and the condition is false; a pattern that matches at the
// end of a long text still does.
TEST(ConditionEvaluator, RegularExpressionsThatBacktrackWithoutEndCountAsNoMatch)
{
    // The same text serves as name and as contents, so both searches meet the costly pattern; 40
    // letters can be split into groups in 2^39 ways. The simple pattern in the last row matches
    // the same name, so the text itself is searchable.
    TempDir dir;
    const auto catastrophic = dir / (std::string(40, 'a') + "!.txt");
    writeFile(catastrophic, std::string(40, 'a') + "!");
    expectCases(catastrophic,
        {
            { K::name, O::matchesRegex, "^(a+)+$", false },
            { K::contents, O::matchesRegex, "^(a+)+$", false },
            { K::name, O::matchesRegex, "^a+!$", true },
        });

    // The limit on backtracking must still allow a plain scan over four million characters. `$`
    // matches before the final newline, and "^Invoice" fails because the word follows the x's on
    // the same line.
    const auto longText = dir / "long.txt";
    writeFile(longText, std::string(4'000'000, 'x') + "Invoice 2024-117\n");
    expectCases(longText,
        {
            { K::contents, O::matchesRegex, "Invoice \\d{4}-\\d+$", true },
            { K::contents, O::matchesRegex, "^Invoice", false },
        });
}

} // namespace
