#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirabo::SettingsText {

// How the view model reads and writes its settings in the store.

// Switches are "1" (on) and "0" (off); any other stored text is off.
inline bool isOn(const std::optional<std::string>& stored, bool whenAbsent)
{
    return stored ? *stored == "1" : whenAbsent;
}

inline std::string switchText(bool on)
{
    return on ? "1" : "0";
}

inline constexpr int64_t minHistoryDays = 1;
inline constexpr int64_t maxHistoryDays = 30;

int64_t clampHistoryDays(int64_t days);

// A decimal integer with an optional sign and nothing else, clamped to the
// retention's range; anything else, or a number that does not fit 64 bits,
// gives 30.
int64_t historyMaxDays(const std::optional<std::string>& stored);

} // namespace mirabo::SettingsText
