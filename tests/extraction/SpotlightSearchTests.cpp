/*
 * Checks how a Spotlight search is phrased and how its output is read, without running one.
 * FixedSearch stands in for the search: it returns canned output and records the folder, query and
 * time limit it was given, so a test can check both the answer and the request.
 */
#include "conditions/ContentExtractor.h"

#include <gtest/gtest.h>

using namespace mirabo;

namespace {

// Answers with fixed output and records what it was asked.
class FixedSearch : public ContentsSearch {
public:
    explicit FixedSearch(std::optional<std::string> output)
        : m_output(std::move(output))
    {
    }

    std::optional<std::string> run(
        const std::string& folder, const std::string& query, std::chrono::seconds limit) const override
    {
        folders.push_back(folder);
        queries.push_back(query);
        limits.push_back(limit);
        return m_output;
    }

    // Mutable because run is const in the interface yet has to record its arguments.
    mutable std::vector<std::string> folders;
    mutable std::vector<std::string> queries;
    mutable std::vector<std::chrono::seconds> limits;

private:
    std::optional<std::string> m_output;
};

TEST(SpotlightSearch, QueryEscapesBackslashesThenQuotes)
{
    EXPECT_EQ(ContentExtractor::spotlightContainsQuery("Budget.xls", "net income"),
        "(kMDItemTextContent == \"*net income*\"cd) && (kMDItemFSName == \"Budget.xls\"cd)");
    // Escaping quotes first would double the backslashes just added for them, and the quote would
    // then end the string early. In the right order a"b\.xls becomes a\"b\\.xls.
    EXPECT_EQ(ContentExtractor::spotlightContainsQuery("a\"b\\.xls", "say \"hi\\"),
        "(kMDItemTextContent == \"*say \\\"hi\\\\*\"cd) && (kMDItemFSName == \"a\\\"b\\\\.xls\"cd)");
}

TEST(SpotlightSearch, AnswerIsWhetherTheOutputNamesThePath)
{
    const std::string path = "/home/u/Docs/Budget.xls";
    struct Case {
        std::optional<std::string> output;
        bool expected;
    };
    // Paths match after "//", "/./" and a trailing slash are smoothed out, but letter case must
    // agree, although the query itself ignores it. The same file name in another folder does not
    // count. The \xFF case also contains the right path, so its false shows that the output is
    // rejected as a whole.
    const Case cases[] = {
        { "/home/u/Docs/Budget.xls\n", true }, { "/home/u/Docs/Old/Budget.xls\n/home/u/Docs/./Budget.xls", true },
        { "\n\n/home/u//Docs/Budget.xls/\n", true }, { "/home/u/Docs/Old/Budget.xls\n", false },
        { "/home/u/Docs/budget.xls\n", false }, { "", false },
        { "/home/u/Docs/Budget.xls\n\xFF\n", false }, // output that is not UTF-8 is not trusted
        { std::nullopt, false }, // not started, or stopped at the time limit
    };
    for (const auto& c : cases) {
        // A new search for each case, so the recordings start empty.
        const FixedSearch search(c.output);
        EXPECT_EQ(ContentExtractor::spotlightContains(path, "net", search), c.expected)
            << c.output.value_or("(no output)");
        // ASSERT guards the [0] accesses below; run appends to the three vectors together, so one
        // size speaks for all.
        ASSERT_EQ(search.folders.size(), 1u);
        EXPECT_EQ(search.folders[0], "/home/u/Docs");
        EXPECT_EQ(search.queries[0], ContentExtractor::spotlightContainsQuery("Budget.xls", "net"));
        EXPECT_EQ(search.limits[0], std::chrono::seconds(15));
    }
    EXPECT_FALSE(ContentExtractor::spotlightContains(path, "net", UnavailableContentsSearch {}));
}

} // namespace
