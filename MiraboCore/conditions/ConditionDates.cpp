#include "conditions/ConditionEvaluator.h"

#include "conditions/TextMatch.h"
#include "model/Text.h"

#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <limits>
#include <memory>

namespace mirabo::ConditionEvaluator {
namespace {

using Milliseconds = std::chrono::duration<int64_t, std::milli>;

std::unique_ptr<icu::TimeZone> timeZone(const EvaluationContext& context)
{
    if (context.timeZoneId.empty())
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(context.timeZoneId.data(), static_cast<int32_t>(context.timeZoneId.size())))));
}

// Stored day values are written in one fixed form whatever the user's
// settings: the Gregorian calendar and Latin digits. Read under the user's
// own locale, "2024-01-31" is a day in 2065 to the Buddhist calendar and no
// day at all where the locale's digits are Arabic-Indic.
const icu::Locale& storedDayLocale()
{
    static const icu::Locale locale("en_US_POSIX");
    return locale;
}

// Relative spans step in the user's calendar (a month is theirs); the day
// after a stored day steps in the calendar that day was written in.
std::unique_ptr<icu::Calendar> calendar(const EvaluationContext& context, const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> result(icu::Calendar::createInstance(timeZone(context).release(), locale, status));
    if (U_FAILURE(status))
        return nullptr;
    return result;
}

std::optional<WideTime> addingDays(WideTime start, int days, const EvaluationContext& context)
{
    auto cal = calendar(context, storedDayLocale());
    if (!cal)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(start.milliseconds(), status);
    cal->add(UCAL_DATE, days, status);
    const UDate next = cal->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return WideTime::fromMilliseconds(next);
}

std::optional<UCalendarDateFields> spanUnit(const std::string& unit)
{
    if (unit == "hour" || unit == "hours")
        return UCAL_HOUR_OF_DAY;
    if (unit == "day" || unit == "days")
        return UCAL_DATE;
    if (unit == "week" || unit == "weeks")
        return UCAL_WEEK_OF_YEAR;
    if (unit == "month" || unit == "months")
        return UCAL_MONTH;
    if (unit == "year" || unit == "years")
        return UCAL_YEAR;
    return std::nullopt;
}

} // namespace

std::optional<WideTime> parseDate(const std::string& value, const EvaluationContext& context)
{
    const auto text = trimWhitespace(value);
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd"), storedDayLocale(), status);
    if (U_FAILURE(status))
        return std::nullopt;
    format.adoptTimeZone(timeZone(context).release());
    format.setLenient(false);
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    const UDate date = format.parse(source, position);
    // The whole text must be the date: "2024-03-10x" is no day.
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return std::nullopt;
    return WideTime::fromMilliseconds(date);
}

std::optional<WideTime> cutoffDate(const std::string& value, const EvaluationContext& context)
{
    const auto text = trimWhitespace(value);
    const size_t split = textMatch::firstNonNumeric(text);
    if (split == text.size())
        return std::nullopt;
    const auto count = textMatch::readInteger(trimWhitespace(std::string_view(text).substr(0, split)));
    const auto unit = spanUnit(textMatch::lowercased(trimWhitespace(std::string_view(text).substr(split))));
    // Calendar steps are 32-bit; a span beyond that reaches no real date.
    if (!count || !unit || *count > std::numeric_limits<int32_t>::max())
        return std::nullopt;

    auto cal = calendar(context, icu::Locale::getDefault());
    if (!cal)
        return std::nullopt;
    // Calendars count whole milliseconds; keep the rest of `now` aside so that
    // a span of 0 gives exactly now.
    const auto nowMs = std::chrono::floor<Milliseconds>(context.now.time_since_epoch());
    const auto remainder = context.now.time_since_epoch() - nowMs;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(static_cast<UDate>(nowMs.count()), status);
    cal->add(*unit, -static_cast<int32_t>(*count), status);
    const UDate cutoff = cal->getTime(status);
    const auto start = U_FAILURE(status) ? std::nullopt : WideTime::fromMilliseconds(cutoff);
    if (!start)
        return std::nullopt;
    return WideTime::fromSeconds(start->seconds(), start->nanoseconds() + remainder.count());
}

bool matchDate(Operator op, WideTime date, const std::string& value, const EvaluationContext& context)
{
    switch (op) {
    case Operator::before: {
        const auto day = parseDate(value, context);
        return day && date < *day;
    }
    case Operator::after: {
        const auto day = parseDate(value, context);
        if (!day)
            return false;
        // The next midnight, not 24 hours on: a day of a clock change is 23
        // or 25 hours long.
        const auto next = addingDays(*day, 1, context);
        return next && date >= *next;
    }
    case Operator::olderThan: {
        const auto cutoff = cutoffDate(value, context);
        return cutoff && date < *cutoff;
    }
    case Operator::withinLast: {
        const auto cutoff = cutoffDate(value, context);
        return cutoff && date >= *cutoff;
    }
    default:
        return false;
    }
}

} // namespace mirabo::ConditionEvaluator
