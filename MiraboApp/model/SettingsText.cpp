/*
 * Turns the stored text of the history setting into a number of days within the limits; text that
 * is not wholly a number gives the maximum.
 */
#include "model/SettingsText.h"

#include <algorithm>
#include <charconv>

namespace mirabo::SettingsText {

int64_t clampHistoryDays(int64_t days)
{
    return std::clamp(days, minHistoryDays, maxHistoryDays);
}

int64_t historyMaxDays(const std::optional<std::string>& stored)
{
    if (!stored || stored->empty())
        return maxHistoryDays;
    std::string_view text(*stored);
    // from_chars takes a "-" but not a "+", and after a "+" only digits may
    // follow.
    const bool plus = text.front() == '+';
    if (plus)
        text.remove_prefix(1);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Refuses a lone "+" and "+-5", while "+30" goes on as "30".
    if (text.empty() || !(isDigit(text.front()) || (!plus && text.front() == '-')))
        return maxHistoryDays;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Catches overflow and trailing characters, as in "30d".
    if (error != std::errc() || end != text.data() + text.size())
        return maxHistoryDays;
    return clampHistoryDays(value);
}

} // namespace mirabo::SettingsText
