#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirabo {

using SystemTime = std::chrono::system_clock::time_point;

// SystemTime counts nanoseconds in 64 bits: 1677-09-21 to 2262-04-11. Times
// from outside (file stamps, calendar results, stored text) can lie beyond
// that, and an unchecked conversion wraps them round to the other end, so a
// file dated 2300 would look 500 years old. These give none instead; dates
// that may lie that far are read as WideTime.
std::optional<SystemTime> timeFromSeconds(int64_t seconds, int64_t nanoseconds = 0);

// A moment of any year that a file stamp or a stored day can name, to the
// nanosecond: whole seconds since 1970-01-01T00:00:00Z and the nanoseconds
// after them. Date conditions and file dates compare in it, so a file dated
// 2300 or a day in 9999 is ordered rightly against today.
class WideTime {
public:
    constexpr WideTime() = default;
    // Every SystemTime is a WideTime.
    WideTime(SystemTime time);

    // Nanoseconds beyond a second, or below zero, carry into the seconds.
    static WideTime fromSeconds(int64_t seconds, int64_t nanoseconds = 0);
    // Milliseconds as calendars count them; none when not finite or beyond
    // any calendar's reach.
    static std::optional<WideTime> fromMilliseconds(double milliseconds);

    int64_t seconds() const { return m_seconds; }
    int32_t nanoseconds() const { return m_nanoseconds; }
    // Whole milliseconds, rounded down, for calendars and date formats.
    double milliseconds() const;
    // None beyond what SystemTime holds.
    std::optional<SystemTime> narrow() const;

    friend auto operator<=>(const WideTime&, const WideTime&) = default;
    friend bool operator==(const WideTime&, const WideTime&) = default;

private:
    int64_t m_seconds = 0;
    int32_t m_nanoseconds = 0;
};

// "2024-05-01T12:34:56Z": ISO 8601 in UTC with whole seconds, the form of
// every stored time. SQLite's datetime() reads it, which the stores rely on.
std::string iso8601UTC(SystemTime time);
std::string currentISO8601();

// Reads the strict internet date-time form: full date, "T", full time with
// colons and no fraction, then "Z" or a "+hh:mm"/"-hh:mm" offset. None for a
// moment SystemTime cannot hold.
std::optional<SystemTime> parseISO8601(std::string_view text);

} // namespace mirabo
