#include "storage/HistoryTimestampFormatter.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <array>
#include <memory>
#include <utility>

namespace mirabo {
namespace {

icu::Locale makeLocale(const std::string& identifier)
{
    if (identifier.find('-') != std::string::npos) {
        UErrorCode status = U_ZERO_ERROR;
        auto locale = icu::Locale::forLanguageTag(identifier, status);
        if (U_SUCCESS(status))
            return locale;
    }
    return icu::Locale(identifier.c_str());
}

std::optional<UDate> readTimestamp(std::string_view text)
{
    const auto time = parseISO8601(text);
    if (!time)
        return std::nullopt;
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count());
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::optional<std::string> HistoryTimestampFormatter::localized(
    std::string_view timestamp, const std::string& locale, const std::string& timeZone)
{
    const auto instant = readTimestamp(timestamp);
    if (!instant)
        return std::nullopt;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return std::nullopt;

    // ICU marks a malformed identifier bogus and then dereferences null in
    // the pattern generator instead of failing.
    const icu::Locale displayLocale = makeLocale(locale);
    if (displayLocale.isBogus())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(displayLocale, status));
    if (U_FAILURE(status))
        return std::nullopt;
    // Numeric date with a four-digit year, and hours and minutes in the
    // locale's 12- or 24-hour habit.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMdjmm"), status);
    icu::SimpleDateFormat format(pattern, displayLocale, status);
    if (U_FAILURE(status))
        return std::nullopt;
    // The calendar is the user's, not necessarily the one the display locale
    // prefers; the zone is the one asked for.
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(zone->clone(), icu::Locale::getDefault(), status));
    if (U_FAILURE(status))
        return std::nullopt;
    format.adoptCalendar(calendar.release());
    format.setTimeZone(*zone);
    icu::UnicodeString text;
    format.format(*instant, text);
    return toUtf8(text);
}

std::optional<std::string> HistoryTimestampFormatter::relative(
    std::string_view timestamp, SystemTime reference, const std::string& locale)
{
    const auto instant = readTimestamp(timestamp);
    if (!instant)
        return std::nullopt;
    const icu::Locale displayLocale = makeLocale(locale);
    if (displayLocale.isBogus())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status))
        return std::nullopt;
    calendar->setTime(
        static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(reference.time_since_epoch()).count()),
        status);

    // Walk from the reference towards the instant unit by unit, largest
    // first; the first unit with a whole difference names the phrase.
    constexpr std::array<std::pair<UCalendarDateFields, URelativeDateTimeUnit>, 7> units { {
        { UCAL_YEAR, UDAT_REL_UNIT_YEAR },
        { UCAL_MONTH, UDAT_REL_UNIT_MONTH },
        { UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK },
        { UCAL_DATE, UDAT_REL_UNIT_DAY },
        { UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR },
        { UCAL_MINUTE, UDAT_REL_UNIT_MINUTE },
        { UCAL_SECOND, UDAT_REL_UNIT_SECOND },
    } };
    int32_t amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto& [field, relativeUnit] : units) {
        amount = calendar->fieldDifference(*instant, field, status);
        if (U_FAILURE(status))
            return std::nullopt;
        if (amount != 0) {
            unit = relativeUnit;
            break;
        }
    }

    icu::RelativeDateTimeFormatter formatter(
        displayLocale, nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString text;
    // Times are stored in whole seconds, so an action of this very second
    // differs from now by nothing at all, and ICU would call a zero count
    // time ahead ("in 0 sec."). It happened now.
    if (amount == 0)
        formatter.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, text, status);
    else
        formatter.formatNumeric(static_cast<double>(amount), unit, text, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return toUtf8(text);
}

} // namespace mirabo
