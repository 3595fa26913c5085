/*
 * Checks which source answers a contents condition, the file's own text or the search index, and
 * which reason is reported when neither can. The cases go through the fixture's evaluate, which
 * asks the evaluator for the detailed result and for the plain boolean and requires the two to
 * agree. The index is a stub that claims a hit for any query and counts its calls, so the tests
 * can tell an index that was left alone from one that was asked.
 */
#include "Fixtures.h"

#include "conditions/ConditionEvaluator.h"
#include "conditions/ContentsSearch.h"
#include "conditions/DocumentReaders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// A contents index that finds every file it is asked about.
class FindsEverything : public ContentsSearch {
public:
    std::optional<std::string> run(
        const std::string& folder, const std::string& query, std::chrono::seconds) const override
    {
        ++calls;
        // The file's name is the last quoted text of the query.
        const auto end = query.rfind('"');
        const auto start = query.rfind('"', end - 1);
        // One hit per line: folder /t and a query ending in "budget.XLS" give /t/budget.XLS and a
        // line feed. The query must end with a quoted name for this to work.
        return folder + "/" + query.substr(start + 1, end - start - 1) + "\n";
    }
    // Mutable because run is const.
    mutable int calls = 0;
};

Condition contents(Operator op, std::string value)
{
    return makeCondition(ConditionKind::contents, op, std::move(value));
}

class ContentsCondition : public ::testing::Test {
protected:
    ContentsCondition()
    {
        // The context holds the addresses of fixture members, so a test can take the index away by
        // setting this pointer to null.
        context.contentsSearch = &search;
        context.documentReaders = &readers;
    }

    ContentsResult evaluate(Operator op, const std::string& value, const std::string& name)
    {
        // The condition is evaluated twice, so one call of this helper can raise search.calls by
        // more than one. Tests compare the counter with zero or with a saved value.
        const auto result = ConditionEvaluator::evaluateContents(contents(op, value), dir / name, context);
        EXPECT_EQ(ConditionEvaluator::evaluate(contents(op, value), dir / name, context), result.matched);
        return result;
    }

    TempDir dir;
    FindsEverything search;
    DocumentReaders readers;
    EvaluationContext context;
};

// Compared whole with the reported reason, curly quotes included, so a change of wording in the
// evaluator has to be repeated here.
const std::string spotlightOnly = "Only \u2018contains\u2019 matching by Mirabo\u2019s contents search (catdoc for .xls and .ppt, the book\u2019s pages for .epub) is available for this format.";

TEST_F(ContentsCondition, TextOperatorsOnExtractedText)
{
    writeFile(dir / "invoice.txt", "Invoice 2024\nTotal: 12 \u20AC");
    writeFile(dir / "empty.txt", "");
    struct Case {
        Operator op;
        std::string value;
        std::string name;
        bool expected;
    };
    // A false answer still reports plainText and no reason, because the text was read. A pattern
    // that does not compile and an operator without meaning for text simply do not match. An empty
    // file has a text, the empty one, so "is" with an empty value holds.
    const Case cases[] = {
        { Operator::contains, "2024", "invoice.txt", true },
        { Operator::contains, "invoice", "invoice.txt", false },
        { Operator::startsWith, "Invoice", "invoice.txt", true },
        { Operator::endsWith, "\u20AC", "invoice.txt", true },
        { Operator::matchesRegex, "^Total", "invoice.txt", false }, // ^ anchors at the start of the whole text
        { Operator::matchesRegex, "Total: \\d+", "invoice.txt", true },
        { Operator::matchesRegex, "(", "invoice.txt", false },
        { Operator::is, "", "empty.txt", true },
        { Operator::doesNotContain, "x", "empty.txt", true },
        { Operator::greaterThan, "1", "invoice.txt", false },
    };
    for (const auto& c : cases) {
        const auto result = evaluate(c.op, c.value, c.name);
        EXPECT_EQ(result, (ContentsResult { c.expected, ContentStrategy::plainText, std::nullopt }))
            << rawValue(c.op) << " '" << c.value << "' in " << c.name;
    }
}

TEST_F(ContentsCondition, NoReadableTextMatchesNothing)
{
    // The two negative operators would hold for an empty text, so treating an unreadable file as
    // empty would make it match.
    for (const auto op : { Operator::isNot, Operator::doesNotContain, Operator::contains }) {
        EXPECT_EQ(evaluate(op, "x", "missing.txt"),
            (ContentsResult { false, ContentStrategy::none, std::string("Could not decode text.") }));
    }
    // A readable format never falls back to the index, whatever it would say.
    writeFile(dir / "letter.docx", "not a document");
    EXPECT_EQ(evaluate(Operator::contains, "x", "letter.docx"),
        (ContentsResult { false, ContentStrategy::none, std::string("Could not read document.") }));
    EXPECT_EQ(search.calls, 0);
}

TEST_F(ContentsCondition, IndexAnswersContainsForFormatsWithoutText)
{
    // The upper-case extension must be recognised like .xls.
    writeFile(dir / "budget.XLS", "binary");
    writeFile(dir / "deck.pages", "no preview");

    EXPECT_EQ(evaluate(Operator::contains, "net income", "budget.XLS"),
        (ContentsResult { true, ContentStrategy::spotlight, std::nullopt }));
    EXPECT_EQ(evaluate(Operator::contains, "net income", "deck.pages"),
        (ContentsResult { true, ContentStrategy::spotlight, std::nullopt }));
    const int asked = search.calls;

    // Only a non-empty "contains" asks the index.
    EXPECT_EQ(evaluate(Operator::doesNotContain, "x", "budget.XLS"),
        (ContentsResult { false, ContentStrategy::none, spotlightOnly }));
    EXPECT_EQ(evaluate(Operator::contains, "", "budget.XLS"),
        (ContentsResult { false, ContentStrategy::none, spotlightOnly }));
    // The reason here comes from the iWork format itself, not from the general message about the
    // index.
    EXPECT_EQ(evaluate(Operator::is, "x", "deck.pages"),
        (ContentsResult { false, ContentStrategy::none, std::string("iWork preview not available.") }));
    EXPECT_EQ(search.calls, asked);

    // Without an index the format simply has no text.
    context.contentsSearch = nullptr;
    EXPECT_EQ(evaluate(Operator::contains, "net income", "budget.XLS"),
        (ContentsResult { false, ContentStrategy::none, spotlightOnly }));
}

} // namespace
