#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mirabo {

using SystemTime = std::chrono::system_clock::time_point;

// "2024-05-01T12:34:56Z": ISO 8601 in UTC with whole seconds, the form of
// every stored time. SQLite's datetime() reads it, which the stores rely on.
std::string iso8601UTC(SystemTime time);
std::string currentISO8601();

// Reads the strict internet date-time form: full date, "T", full time with
// colons and no fraction, then "Z" or a "+hh:mm"/"-hh:mm" offset.
std::optional<SystemTime> parseISO8601(std::string_view text);

} // namespace mirabo
