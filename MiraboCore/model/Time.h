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
// file dated 2300 would look 500 years old. These give none instead; whoever
// reads a time treats none as unreadable.
std::optional<SystemTime> timeFromSeconds(int64_t seconds, int64_t nanoseconds = 0);
std::optional<SystemTime> timeFromMilliseconds(double milliseconds);

// "2024-05-01T12:34:56Z": ISO 8601 in UTC with whole seconds, the form of
// every stored time. SQLite's datetime() reads it, which the stores rely on.
std::string iso8601UTC(SystemTime time);
std::string currentISO8601();

// Reads the strict internet date-time form: full date, "T", full time with
// colons and no fraction, then "Z" or a "+hh:mm"/"-hh:mm" offset. None for a
// moment SystemTime cannot hold.
std::optional<SystemTime> parseISO8601(std::string_view text);

} // namespace mirabo
