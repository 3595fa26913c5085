/*
 * Checks the small value helpers of the model: trimming and comparing text, making identifiers,
 * converting times to and from UTC text, and searching with regular expressions. The time tests
 * cover two types that work together: SystemTime counts nanoseconds over a limited span of years,
 * and WideTime takes moments outside it and narrows back only when they fit. Functions that can
 * meet a value out of range or unreadable text return an empty optional, so many checks test just
 * for presence.
 */
#include "model/Identifiers.h"
#include "model/Regex.h"
#include "model/Text.h"
#include "model/Time.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace mirabo;

TEST(Text, TrimmingSetsDifferOnLineBreaks)
{
    struct Case {
        std::string input;
        std::string whitespace;
        std::string whitespaceAndNewlines;
    };
    // Each row gives the input, then the result without outer blanks, then the result without
    // outer blanks and line breaks. For " \na\n " the first trim removes the two spaces and stops
    // at the line breaks, leaving "\na\n"; the second goes on through them and leaves "a". Blanks
    // inside the text stay, as in "a b".
    const Case cases[] = {
        { "", "", "" },
        { "   ", "", "" },
        { " \t a b \t", "a b", "a b" },
        { "\n", "\n", "" },
        { " \na\n ", "\na\n", "a" },
        { "\u00A0x\u2003", "x", "x" }, // no-break space, em space
        { "\u2028x\u2029", "\u2028x\u2029", "x" }, // line and paragraph separators
        { "\u0085x", "\u0085x", "x" },
        { "\xFF \xFE", "\xFF \xFE", "\xFF \xFE" }, // invalid UTF-8 stops trimming
        { " \xFF ", "\xFF", "\xFF" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimWhitespace(c.input), c.whitespace) << c.input;
        EXPECT_EQ(trimWhitespaceAndNewlines(c.input), c.whitespaceAndNewlines) << c.input;
    }
}

TEST(Text, CanonicalEquivalence)
{
    // The accented letter is one code point on the left and a plain e with a combining accent on
    // the right. The bytes differ, but the text is the same.
    EXPECT_TRUE(unicodeEquals("caf\u00E9", "cafe\u0301"));
    EXPECT_FALSE(unicodeEquals("cafe", "caf\u00E9"));
    // Equivalence does not fold case.
    EXPECT_FALSE(unicodeEquals("Caf\u00E9", "caf\u00E9"));
    // Invalid UTF-8 is never normalised into a match with something else.
    EXPECT_TRUE(unicodeEquals("a\xFF", "a\xFF"));
    EXPECT_FALSE(unicodeEquals("a\xFF", "a\xFE"));
    // Replacing bad bytes with U+FFFD before comparing would make these two equal.
    EXPECT_FALSE(unicodeEquals("a\xFF", "a\uFFFD"));
}

TEST(Identifiers, CanonicalUpperCaseUuids)
{
    // The third group starts with the version digit 4 and the fourth with the variant, one of 8,
    // 9, A or B. Lower-case digits do not match.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = makeIdentifier();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // A set drops duplicates, so 200 entries mean that no identifier was made twice.
    EXPECT_EQ(seen.size(), 200u);
}

// History rows are keyed by these: made one after another, even thousands
// within one millisecond, they rise as text, and they carry the time made.
TEST(Identifiers, TimeOrderedUuidsRiseAndCarryTheirTime)
{
    // Same shape as the random form, but with version digit 7.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-7[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    // Read before the first identifier is made, so it is a lower bound for the time inside it.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::vector<std::string> made;
    for (int i = 0; i < 20000; ++i)
        made.push_back(makeTimeOrderedIdentifier());
    for (size_t i = 0; i < made.size(); ++i) {
        ASSERT_TRUE(std::regex_match(made[i], form)) << made[i];
        if (i > 0) {
            // Plain text comparison is enough: the length is fixed, and the digits 0-9 sort before
            // A-F. Strictly less also rules out duplicates.
            ASSERT_LT(made[i - 1], made[i]);
        }
    }
    // The first 12 hex digits are the time in milliseconds. They are split 8 and 4 by the hyphen
    // at position 8, which the two substrings leave out.
    const auto millis = std::stoll(made.front().substr(0, 8) + made.front().substr(9, 4), nullptr, 16);
    EXPECT_GE(millis, before);
    EXPECT_LT(millis, before + 60000);
    // Position 19 is where the fourth group starts, so this compares the tail behind the time and
    // version groups.
    EXPECT_NE(made.front().substr(19), made.back().substr(19));
}

TEST(Time, WritesAndReadsUtcText)
{
    using namespace std::chrono;
    const SystemTime instant = sys_days { 2024y / May / 1 } + 12h + 34min + 56s + 789ms;
    // The 789 ms are cut off, not rounded; the next line would otherwise show 1 March.
    EXPECT_EQ(iso8601UTC(instant), "2024-05-01T12:34:56Z");
    EXPECT_EQ(iso8601UTC(sys_days { 2024y / February / 29 } + 23h + 59min + 59s + 999ms), "2024-02-29T23:59:59Z");
    // A moment before 1970 has a negative count and must still split into the right day and time.
    EXPECT_EQ(iso8601UTC(sys_days { 1970y / January / 1 } - 1s), "1969-12-31T23:59:59Z");
    EXPECT_EQ(iso8601UTC(sys_days { 1700y / March / 9 } + 7h + 5min + 3s), "1700-03-09T07:05:03Z");
    EXPECT_EQ(iso8601UTC(sys_days { 2262y / April / 10 }), "2262-04-10T00:00:00Z");

    // The text has no fraction, so reading it back gives the whole second.
    const auto whole = floor<seconds>(instant);
    EXPECT_EQ(parseISO8601("2024-05-01T12:34:56Z"), whole);
    // The offset is subtracted: 14:34:56 at +02:00 is 12:34:56 UTC. Below, 07:34:56 at -05:00
    // gains five hours and gives the same moment.
    EXPECT_EQ(parseISO8601("2024-05-01T14:34:56+02:00"), whole);
    EXPECT_EQ(parseISO8601("2024-05-01T07:34:56-05:00"), whole);

    // Refused are missing parts, a fraction, a missing zone, a day that does not exist, an offset
    // without a colon, and a space in place of the T.
    for (const char* bad : { "", "2024-05-01", "2024-05-01T12:34:56.5Z", "2024-05-01T12:34:56", "2024-02-30T00:00:00Z",
             "2024-05-01T12:34:56+0200", "2024-05-01 12:34:56Z" })
        EXPECT_FALSE(parseISO8601(bad).has_value()) << bad;
}

TEST(Time, MomentsBeyondSystemTimeAreNone)
{
    // SystemTime holds 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z.
    EXPECT_TRUE(parseISO8601("2262-04-11T23:47:16Z"));
    // The range ends within second 16, so 23:47:16 still fits and one second more does not. A
    // plain multiplication to nanoseconds would overflow here.
    EXPECT_FALSE(parseISO8601("2262-04-11T23:47:17Z"));
    EXPECT_FALSE(parseISO8601("2300-01-01T00:00:00Z"));
    // The time as written is in range, but its offset moves it to midnight UTC on 12 April, past
    // the end.
    EXPECT_FALSE(parseISO8601("2262-04-11T23:00:00-01:00"));
    EXPECT_TRUE(parseISO8601("1677-09-21T00:12:44Z"));
    // The range starts 0.145 s after this whole second, so :44 is the first that fits.
    EXPECT_FALSE(parseISO8601("1677-09-21T00:12:43Z"));
    EXPECT_FALSE(parseISO8601("0001-01-01T00:00:00Z"));

    EXPECT_EQ(timeFromSeconds(1, 500), SystemTime(std::chrono::nanoseconds(1'000'000'500)));
    EXPECT_FALSE(timeFromSeconds(10413792000)); // 2300-01-01
    // The seconds alone would fit; adding the nanoseconds passes the limit of 9223372036.854775807
    // s.
    EXPECT_FALSE(timeFromSeconds(9223372036, 999'999'999));
    EXPECT_FALSE(timeFromSeconds(-10413792000));
}

TEST(Time, WideTimesHoldEveryYearAndOrderExactly)
{
    using namespace std::chrono;
    EXPECT_EQ(WideTime::fromMilliseconds(-1.5), WideTime(SystemTime(microseconds(-1500))));
    // Nanoseconds count forward from the second, also before 1970: -1 s plus 0.9985 s is -1.5 ms.
    EXPECT_EQ(WideTime::fromMilliseconds(-1.5), WideTime::fromSeconds(-1, 998'500'000));
    // A negative nanosecond part borrows from the seconds, so both spellings compare equal.
    EXPECT_EQ(WideTime::fromSeconds(2, -1), WideTime::fromSeconds(1, 999'999'999));
    EXPECT_EQ(WideTime::fromMilliseconds(10413792000000.0), WideTime::fromSeconds(10413792000)); // 2300
    EXPECT_EQ(WideTime::fromMilliseconds(-11676096000000.0), WideTime::fromSeconds(-11676096000)); // 1600
    EXPECT_FALSE(WideTime::fromMilliseconds(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(WideTime::fromMilliseconds(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(WideTime::fromMilliseconds(1e19));
    // The moment lies one nanosecond before the full millisecond -11676095999000, and the result
    // is rounded down to the earlier millisecond, not toward zero.
    EXPECT_EQ(WideTime::fromSeconds(-11676096000, 999'999'999).milliseconds(), -11676095999001.0);

    // Ordered at the nanosecond, across the years SystemTime holds and beyond.
    const SystemTime now = sys_days { 2026y / December / 17 } + 123456789ns;
    EXPECT_LT(WideTime(now - 1ns), WideTime(now));
    EXPECT_LT(WideTime(SystemTime::min()), WideTime(now));
    // Year 1600 is before the earliest SystemTime and 2300 after the latest, so both ends are
    // compared across the two ranges.
    EXPECT_LT(WideTime::fromSeconds(-11676096000), WideTime(SystemTime::min()));
    EXPECT_LT(WideTime(SystemTime::max()), WideTime::fromSeconds(10413792000));
    EXPECT_EQ(WideTime(now).narrow(), now);
    EXPECT_EQ(WideTime(SystemTime::max()).narrow(), SystemTime::max());
    // Narrowing gives none for a moment that SystemTime cannot hold.
    EXPECT_FALSE(WideTime::fromSeconds(10413792000).narrow());
}

TEST(Regex, AcceptsIcuSyntaxAndRejectsBadPatterns)
{
    // The pattern is searched for anywhere in the text, so only its own anchors tie it to the
    // start or end.
    EXPECT_TRUE(Regex("^inv[0-9]+\\.pdf$").search("inv123.pdf"));
    EXPECT_TRUE(Regex("\\p{Lu}").search("abcD"));
    EXPECT_FALSE(Regex("^b").search("abc"));
    EXPECT_TRUE(Regex("INVOICE", Regex::Options::caseInsensitive).search("my invoice"));
    EXPECT_FALSE(Regex::isValid("[a-z"));
    EXPECT_FALSE(Regex::isValid("("));
    // The constructor throws on a bad pattern, while isValid() reports the same fault as false.
    EXPECT_THROW(Regex("(?<"), RegexError);
}
