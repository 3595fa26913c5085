/*
 * Checks the texts made from stored ISO 8601 times, as a wall clock in a given zone and as a
 * distance from a reference moment, and the raw strings and capabilities of build flavors. The
 * reference moment is passed in instead of read from the clock, so the relative texts stay the
 * same on every run. Input that can't be read must come back as an empty optional, not as a text
 * or an exception.
 */
#include "storage/BuildFlavor.h"
#include "storage/HistoryTimestampFormatter.h"

#include <gtest/gtest.h>

using namespace mirabo;

namespace {

// The parse result is dereferenced without a check, so the text must be a time that parseISO8601
// accepts.
SystemTime at(const char* text)
{
    return *parseISO8601(text);
}

} // namespace

TEST(HistoryTimestampFormatter, LocalizedShowsTheWallClockOfTheZone)
{
    // Etc zones carry the POSIX sign: Etc/GMT-2 is two hours ahead of UTC, so 12:34Z shows as
    // 14:34, and Etc/GMT+5 shows 07:34. The New York row moves the date as well, as 03:00Z on 1
    // May is still 23:00 on 30 April there.
    struct Case {
        const char* timestamp;
        const char* locale;
        const char* zone;
        const char* expected;
    };
    // ICU's English short time puts a narrow no-break space before AM/PM.
    const Case cases[] = {
        { "2024-05-01T12:34:56Z", "de_DE", "Etc/GMT-2", "1.5.2024, 14:34" },
        { "2024-05-01T12:34:56Z", "de_DE", "Etc/GMT+5", "1.5.2024, 07:34" },
        { "2024-05-01T14:34:56+02:00", "de_DE", "Etc/GMT-2", "1.5.2024, 14:34" },
        { "2024-05-01T12:34:56Z", "en_US", "Etc/GMT-2", "5/1/2024, 2:34\u202FPM" },
        { "2024-05-01T12:34:56Z", "en-US", "Etc/GMT+5", "5/1/2024, 7:34\u202FAM" },
        { "2024-05-01T03:00:00Z", "en_GB", "America/New_York", "30/04/2024, 23:00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryTimestampFormatter::localized(c.timestamp, c.locale, c.zone), c.expected)
            << c.timestamp << " " << c.locale << " " << c.zone;
}

TEST(HistoryTimestampFormatter, RelativeCountsTheLargestWholeUnit)
{
    const auto reference = at("2024-05-01T12:00:00Z");
    struct Case {
        const char* timestamp;
        const char* locale;
        const char* expected;
    };
    // A unit is used once it fits at least one time: 45 seconds stay seconds, 7200 seconds become
    // 2 hours, and 1 March to 1 May becomes 2 months. The row with +02:00 is the reference moment
    // itself, 12:00Z, so offsets must be applied before the distance is taken.
    const Case cases[] = {
        { "2024-05-01T10:00:00Z", "en_US", "2 hr. ago" },
        { "2024-05-01T11:59:15Z", "en_US", "45 sec. ago" },
        { "2024-05-04T12:00:00Z", "en_US", "in 3 days" },
        { "2024-05-01T14:00:00+02:00", "en_US", "now" },
        { "2024-05-01T12:00:00Z", "de_DE", "jetzt" },
        { "2024-05-01T12:00:02Z", "en_US", "in 2 sec." },
        { "2024-03-01T12:00:00Z", "en_US", "2 mo. ago" },
        { "2024-05-01T10:00:00Z", "de_DE", "vor 2 Std." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryTimestampFormatter::relative(c.timestamp, reference, c.locale), c.expected)
            << c.timestamp << " " << c.locale;
}

// Stored times have whole seconds: an action of this second is a fraction
// behind or ahead of the clock, and either way it happened now.
TEST(HistoryTimestampFormatter, WithinTheSameSecondReadsAsNow)
{
    using namespace std::chrono_literals;
    const auto second = at("2024-05-01T12:00:00Z");
    for (const auto reference : { second + 700ms, second - 400ms, second })
        EXPECT_EQ(HistoryTimestampFormatter::relative("2024-05-01T12:00:00Z", reference, "en_US"), "now");
    // The fraction is cut off toward zero: 1.5 seconds read as 1, not 2, just as 0.7 above reads
    // as 0.
    EXPECT_EQ(HistoryTimestampFormatter::relative("2024-05-01T12:00:00Z", second + 1500ms, "en_US"), "1 sec. ago");
}

TEST(HistoryTimestampFormatter, UnreadableInputGivesNoText)
{
    const auto reference = at("2024-05-01T12:00:00Z");
    // In order: a fraction of a second, no time, nothing at all, a space for the T, no zone, a day
    // that doesn't exist, and a well-formed year that is refused all the same.
    for (const auto* text : { "2024-05-01T12:34:56.123Z", "2024-05-01", "", "2024-05-01 12:34:56Z",
             "2024-05-01T12:34:56", "2024-02-30T12:00:00Z", "2300-01-01T00:00:00Z" }) {
        EXPECT_EQ(HistoryTimestampFormatter::localized(text, "en_US", "UTC"), std::nullopt) << text;
        EXPECT_EQ(HistoryTimestampFormatter::relative(text, reference, "en_US"), std::nullopt) << text;
    }
    // The time is readable here, so the unknown zone alone must empty the result.
    EXPECT_EQ(HistoryTimestampFormatter::localized("2024-05-01T12:34:56Z", "en_US", "Mars/Olympus"), std::nullopt);
    // Identifiers ICU marks bogus: it would dereference null formatting them.
    for (const auto* locale : { "dcape/Berlin", "x@calendar=", "de@collation=phonebook;;" }) {
        EXPECT_EQ(HistoryTimestampFormatter::localized("2024-05-01T12:34:56Z", locale, "UTC"), std::nullopt) << locale;
        EXPECT_EQ(HistoryTimestampFormatter::relative("2024-05-01T12:34:56Z", reference, locale), std::nullopt)
            << locale;
    }
}

TEST(BuildFlavor, RawValuesAndCapabilities)
{
    // The raw value has a hyphen; the enumerator's own spelling is not accepted in its place.
    EXPECT_EQ(fromRawValue<BuildFlavor>("ad-hoc"), BuildFlavor::adHoc);
    EXPECT_EQ(fromRawValue<BuildFlavor>("adHoc"), std::nullopt);
    EXPECT_EQ(fromRawValue<BuildFlavor>("app-store"), BuildFlavor::appStore);
    EXPECT_EQ(rawValue(BuildFlavor::development), "development");
    // Arrays compare element by element, so the order of the flavors is fixed here along with
    // their number.
    EXPECT_EQ(allCases<BuildFlavor>(),
        (std::array<BuildFlavor, 3> { BuildFlavor::development, BuildFlavor::adHoc, BuildFlavor::appStore }));
    EXPECT_TRUE(capabilities(BuildFlavor::development).supportsSelfUpdates);
    EXPECT_TRUE(capabilities(BuildFlavor::adHoc).supportsSelfUpdates);
    EXPECT_FALSE(capabilities(BuildFlavor::appStore).supportsSelfUpdates);
    EXPECT_TRUE(BuildCapabilities::current().supportsSelfUpdates);
}
