/*
 * Converts between the 64-bit nanosecond clock, WideTime, calendar milliseconds and ISO 8601 text.
 * The ways back into the narrow clock, narrow and parseISO8601, both end in timeFromSeconds, which
 * holds the overflow check. Each way of building a WideTime rounds the seconds down and keeps the
 * nanoseconds from 0 to 999,999,999, also before 1970. The memberwise comparison relies on this:
 * one moment has one representation, and the order is that of time.
 */
#include "model/Time.h"

#include <cmath>
#include <cstdio>
#include <ratio>
#include <type_traits>

namespace mirabo {
namespace {

// Takes exactly count digits, with no sign or blank, and leaves out untouched on failure. The
// callers ask for two or four digits, so value cannot overflow.
bool readDigits(std::string_view text, size_t at, size_t count, int& out)
{
    if (at + count > text.size())
        return false;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

} // namespace

// The code below treats raw tick counts as nanoseconds; with another clock period the build must
// stop, or times would be scaled wrongly.
static_assert(std::is_same_v<SystemTime::duration::period, std::nano>);

std::optional<SystemTime> timeFromSeconds(int64_t seconds, int64_t nanoseconds)
{
    int64_t ticks = 0;
    if (__builtin_mul_overflow(seconds, int64_t { 1'000'000'000 }, &ticks)
        || __builtin_add_overflow(ticks, nanoseconds, &ticks))
        return std::nullopt;
    return SystemTime(SystemTime::duration(ticks));
}

WideTime::WideTime(SystemTime time)
{
    // Split without scaling seconds back to nanoseconds: near the ends of
    // the clock's range that product does not fit in 64 bits.
    const int64_t ticks = time.time_since_epoch().count();
    // Division truncates toward zero, so a time before 1970 can leave a negative rest; one second
    // is then borrowed. A tick of -1 becomes -1 s and 999,999,999 ns.
    const int64_t rest = ticks % 1'000'000'000;
    m_seconds = ticks / 1'000'000'000 - (rest < 0 ? 1 : 0);
    m_nanoseconds = static_cast<int32_t>(rest < 0 ? rest + 1'000'000'000 : rest);
}

WideTime WideTime::fromSeconds(int64_t seconds, int64_t nanoseconds)
{
    WideTime result;
    // The same rounding down: 5 s and -1 ns carry -1 and give 4 s and 999,999,999 ns.
    const int64_t carried = nanoseconds / 1'000'000'000 - (nanoseconds % 1'000'000'000 < 0 ? 1 : 0);
    result.m_seconds = seconds + carried;
    result.m_nanoseconds = static_cast<int32_t>(nanoseconds - carried * 1'000'000'000);
    return result;
}

std::optional<WideTime> WideTime::fromMilliseconds(double milliseconds)
{
    // Whole milliseconds first: scaled to nanoseconds, a double would lose
    // the last digits of a present-day time. The limit keeps the count
    // within 64 bits, far beyond any calendar's range.
    const double whole = std::floor(milliseconds);
    constexpr double limit = 9.2e18;
    // Must precede the cast, as converting NaN, infinity or too large a double to int64_t is
    // undefined.
    if (!std::isfinite(whole) || whole < -limit || whole > limit)
        return std::nullopt;
    const auto count = static_cast<int64_t>(whole);
    const auto rest = static_cast<int64_t>((milliseconds - whole) * 1e6);
    // For -1.5 ms, whole is -2 and rest 500,000; seconds becomes -1, and 998 ms plus rest make
    // 998,500,000 ns.
    const int64_t seconds = count / 1000 - (count % 1000 < 0 ? 1 : 0);
    return fromSeconds(seconds, (count - seconds * 1000) * 1'000'000 + rest);
}

double WideTime::milliseconds() const
{
    // The nanoseconds are never negative, so this division rounds down before 1970 too: -1 s and
    // 998,500,000 ns give -2.
    return static_cast<double>(m_seconds) * 1000.0 + static_cast<double>(m_nanoseconds / 1'000'000);
}

std::optional<SystemTime> WideTime::narrow() const
{
    return timeFromSeconds(m_seconds, m_nanoseconds);
}

std::string iso8601UTC(SystemTime time)
{
    using namespace std::chrono;
    // With floor, a time before 1970 falls in the day that contains it and seconds - days stays at
    // zero or above; a truncating cast would break both.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day date { days };
    const hh_mm_ss clock { seconds - days };
    const int year = static_cast<int>(date.year());
    if (year < 0 || year > 9999) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", year,
            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
            static_cast<int>(clock.seconds().count()));
        return buffer;
    }
    // Every history row is stamped; the digits are written directly.
    std::string text = "0000-00-00T00:00:00Z";
    // Fills the field from its last digit back and pads with zeros: put(5, 7, 2) writes "7" at 6,
    // then "0" at 5. The separators of the template stay.
    const auto put = [&text](size_t at, unsigned value, size_t width) {
        for (size_t i = width; i-- > 0; value /= 10)
            text[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, static_cast<unsigned>(year), 4);
    put(5, static_cast<unsigned>(date.month()), 2);
    put(8, static_cast<unsigned>(date.day()), 2);
    put(11, static_cast<unsigned>(clock.hours().count()), 2);
    put(14, static_cast<unsigned>(clock.minutes().count()), 2);
    put(17, static_cast<unsigned>(clock.seconds().count()), 2);
    return text;
}

std::string currentISO8601()
{
    // A run stamps thousands of rows within the same second.
    thread_local std::chrono::sys_seconds lastSecond {};
    // One cache per thread, so no lock is needed.
    thread_local std::string lastText;
    const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The empty text marks the first call, since lastSecond starts out as a real moment, the
    // epoch. Testing for inequality also refreshes the text when the clock is set back.
    if (lastText.empty() || second != lastSecond) {
        lastText = iso8601UTC(second);
        lastSecond = second;
    }
    return lastText;
}

std::optional<SystemTime> parseISO8601(std::string_view text)
{
    // yyyy-MM-ddTHH:mm:ss then Z or ±hh:mm
    int year, month, day, hour, minute, second;
    // The length test must stay first: it covers the 19 fixed characters and at least one of the
    // zone, which makes the indexing after it valid.
    if (text.size() < 20 || !readDigits(text, 0, 4, year) || text[4] != '-' || !readDigits(text, 5, 2, month)
        || text[7] != '-' || !readDigits(text, 8, 2, day) || text[10] != 'T' || !readDigits(text, 11, 2, hour)
        || text[13] != ':' || !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second))
        return std::nullopt;

    int offsetSeconds = 0;
    const auto zone = text.substr(19);
    if (zone == "Z") {
        offsetSeconds = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int offsetHours, offsetMinutes;
        if (!readDigits(zone, 1, 2, offsetHours) || !readDigits(zone, 4, 2, offsetMinutes) || offsetHours > 23
            || offsetMinutes > 59)
            return std::nullopt;
        // Positive means ahead of UTC, hence the subtraction below: 12:00:00+02:00 gives 7200 and
        // is read as 10:00:00Z.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }

    using namespace std::chrono;
    const year_month_day date { std::chrono::year { year }, std::chrono::month { static_cast<unsigned>(month) },
        std::chrono::day { static_cast<unsigned>(day) } };
    // Without this, the sum below would roll an excess over into later days. It refuses
    // 2023-02-29, and also second 60, so a leap second is not read.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Summed in whole seconds, where any four-digit year fits; the overflow check follows in
    // timeFromSeconds.
    const auto utc = sys_days { date } + hours { hour } + minutes { minute } + seconds { second - offsetSeconds };
    return timeFromSeconds(utc.time_since_epoch().count());
}

} // namespace mirabo
