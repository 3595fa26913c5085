/*
 * Runs the contents search against files built in a temporary directory, by calling run with a
 * query string and by going through ContentExtractor and ConditionEvaluator. Books are real zip
 * archives, while legacy office files are mostly dummy bytes whose text comes from shell scripts
 * set as the converters. The results separate three outcomes: paths found, an empty string for no
 * match, and no value when time runs out.
 */
#include "ReaderFixtures.h"

#include "conditions/ConditionEvaluator.h"
#include "conditions/ContentExtractor.h"
#include "conditions/LocalContentsSearch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

class LocalSearch : public ::testing::Test {
protected:
    // A stand-in converter: a shell script run through its #! line.
    std::string program(const std::string& name, const std::string& body) { return writeScript(dir / name, body); }

    void writeBook(const std::string& path)
    {
        writeZip(path,
            {
                { "mimetype", "application/epub+zip" },
                { "META-INF/container.xml", "<container>Container words</container>" },
                { "OEBPS/chapter1.xhtml", "<html><body><p>Le caf\u00E9 est pr\u00EAt &amp; chaud</p></body></html>" },
                { "OEBPS/chapter2.html", "<html><body><p>Second chapter</p></body></html>" },
            });
    }

    // GoogleTest builds a new fixture for each test, so no test searches a directory object that
    // another has filled.
    TempDir dir;
};

TEST_F(LocalSearch, BooksAreSearchedWithoutRegardToCaseAndDiacritics)
{
    writeBook(dir / "Novel.epub");
    const LocalContentsSearch search;
    struct Case {
        std::string term;
        bool found;
    };
    // The second term differs from the chapter in case and accents and has "&" where the markup
    // has "&amp;", so it matches only after decoding and folding. "Container words" stands only in
    // META-INF/container.xml, which must not count as book text.
    const Case cases[] = {
        { "caf\u00E9 est", true },
        { "CAFE EST PRET & CHAUD", true },
        { "second chapter", true },
        { "Container words", false },
        { "absent", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentExtractor::spotlightContains(dir / "Novel.epub", c.term, search), c.found) << c.term;

    // Through the contents condition, the search decides what the extractor
    // could not read.
    Condition condition;
    condition.kind = ConditionKind::contents;
    condition.op = Operator::contains;
    condition.value = "pret";
    EvaluationContext context;
    // The context keeps only a pointer, so the search has to outlive the evaluation.
    context.contentsSearch = &search;
    EXPECT_EQ(ConditionEvaluator::evaluateContents(condition, dir / "Novel.epub", context),
        (ContentsResult { true, ContentStrategy::spotlight, std::nullopt }));
}

TEST_F(LocalSearch, LegacyOfficeFilesGoThroughTheirConverters)
{
    ContentsSearchPrograms programs;
    // Each prints its arguments and one line of document text.
    programs.xls2csv = program("xls2csv", "echo \"$@\"\necho 'Net Income,42'\n");
    programs.catppt = program("catppt", "echo \"$@\"\necho 'Quarterly R\u00C9SUM\u00C9'\n");
    const LocalContentsSearch search(programs);
    // The scripts never open their input, so the "x" cannot supply a match.
    writeFile(dir / "Budget.xls", "x");
    writeFile(dir / "Deck.ppt", "x");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    writeFile(dir / "sub/budget.XLS", "x");

    EXPECT_TRUE(ContentExtractor::spotlightContains(dir / "Budget.xls", "net income", search));
    EXPECT_TRUE(ContentExtractor::spotlightContains(dir / "Deck.ppt", "resume", search));
    // Only the xls2csv script prints "Net Income", so a match here would mean the wrong converter
    // ran.
    EXPECT_FALSE(ContentExtractor::spotlightContains(dir / "Deck.ppt", "net income", search));
    // The converter's argument vector, as it was given.
    EXPECT_TRUE(
        ContentExtractor::spotlightContains(dir / "Budget.xls", "-d utf-8 -q 0 -- " + dir / "Budget.xls", search));

    // The name compares like the query asks, so the copy below matches too.
    const auto output = search.run(
        dir.path(), ContentExtractor::spotlightContainsQuery("Budget.xls", "Net Income"), std::chrono::seconds(15));
    // Each path ends in a newline, and the comparison also fixes the order: the directory's own
    // file, then the one in sub.
    EXPECT_EQ(output, dir / "Budget.xls\n" + dir / "sub/budget.XLS\n");
}

TEST_F(LocalSearch, RealConvertersFindNothingInDamagedFiles)
{
    writeFile(dir / "broken.xls", "not a spreadsheet");
    writeFile(dir / "broken.ppt", "not a presentation");
    writeFile(dir / "broken.epub", "not a book");
    const LocalContentsSearch search;
    // The word "not" is in the raw bytes of all three files, so searching unconverted bytes would
    // show up as a match.
    for (const auto* name : { "broken.xls", "broken.ppt", "broken.epub" })
        EXPECT_FALSE(ContentExtractor::spotlightContains(dir / name, "not", search)) << name;
}

TEST_F(LocalSearch, AConverterStillRunningAtTheLimitIsStoppedAndTheAnswerIsFalse)
{
    ContentsSearchPrograms programs;
    // exec keeps the shell's process id, so the number written to the file is that of the long
    // sleep itself.
    programs.xls2csv = program("xls2csv", "echo $$ > \"" + dir / "pid" + "\"\nexec sleep 600\n");
    const LocalContentsSearch search(programs, 200ms);
    writeFile(dir / "Budget.xls", "x");

    EXPECT_EQ(search.run(dir.path(), ContentExtractor::spotlightContainsQuery("Budget.xls", "x"), 15s), std::nullopt);
    EXPECT_FALSE(ContentExtractor::spotlightContains(dir / "Budget.xls", "x", search));
    // Stopped and reaped, not left behind.
    const auto pid = std::stoi(readFile(dir / "pid"));
    // Signal 0 delivers nothing and only asks whether the process exists. An unreaped child still
    // exists, so failure here needs both the kill and the wait.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(LocalSearch, QueriesOfAnotherFormFindNothing)
{
    writeBook(dir / "Novel.epub");
    const LocalContentsSearch search;
    EXPECT_EQ(search.run(dir.path(), "kMDItemFSName == \"Novel.epub\"", 15s), std::string());
    // Without the suffix this query would match "Second chapter", so the empty result comes from
    // the added "|| true".
    EXPECT_EQ(
        search.run(dir.path(), ContentExtractor::spotlightContainsQuery("Novel.epub", "chapter") + " || true", 15s),
        std::string());
    // Escaped quotes and backslashes in the name are read back.
    writeBook(dir / "a\"b\\c.epub");
    EXPECT_TRUE(ContentExtractor::spotlightContains(dir / "a\"b\\c.epub", "chapter", search));
}

} // namespace
