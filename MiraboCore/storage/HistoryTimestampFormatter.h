#pragma once

#include "model/Time.h"

#include <optional>
#include <string>
#include <string_view>

namespace mirabo {

// Display text for the stored ISO 8601 times of history rows and the activity
// panel. Stateless: every call builds its own formatters, so any thread may
// call. A timestamp that does not read strictly gives no text.
class HistoryTimestampFormatter {
public:
    HistoryTimestampFormatter() = delete;

    // The locale's all-numeric date and short time of day (no seconds) as
    // the wall clock of `timeZone` shows them. `locale` is an ICU or BCP 47
    // identifier ("de_DE", "en-US"); `timeZone` an IANA identifier. An
    // unknown time zone gives no text.
    static std::optional<std::string> localized(
        std::string_view timestamp, const std::string& locale, const std::string& timeZone);

    // "2 hr. ago", "in 3 days": the instant relative to `reference`, counted
    // in its largest whole unit with the locale's abbreviated unit names.
    // Less than a whole second apart, either way, reads as "now".
    static std::optional<std::string> relative(
        std::string_view timestamp, SystemTime reference, const std::string& locale);
};

} // namespace mirabo
