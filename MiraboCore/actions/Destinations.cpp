/*
 * Works out where an action's item should land: it turns a rule's destination text into a folder
 * path, picks a free name there, finds the Trash folder and words the warnings about a
 * destination. Destination text goes through tilde expansion first, then its date tokens are
 * filled from the date of one file. Free names are looked up through a PlanningView, so the same
 * search serves the disk and a chain of planned actions.
 */
#include "actions/Destinations.h"

#include "model/ActionError.h"
#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "platform/FileOps.h"
#include "platform/Trash.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unistd.h>

namespace mirabo::ActionExecutor {
namespace {

// Like a file manager's attributes: the link itself, not what it points to.
std::time_t fileDate(const std::string& path)
{
    struct statx info { };
    // A failed look, at a missing file for instance, gives the current time, so a destination with
    // date tokens still expands.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::time(nullptr);
    // A successful statx can still lack the birth time where the file system doesn't record it, so
    // the mask is checked before the field is read.
    if (info.stx_mask & STATX_BTIME)
        return static_cast<std::time_t>(info.stx_btime.tv_sec);
    if (info.stx_mask & STATX_MTIME)
        return static_cast<std::time_t>(info.stx_mtime.tv_sec);
    return std::time(nullptr);
}

struct CalendarDay {
    int year = 0;
    int month = 0;
    int day = 0;
};

// The day in the user's calendar, which the locale may make a
// non-Gregorian one (a Thai locale counts Buddhist years), as rename
// patterns and date conditions see it. The zone is detected afresh so that
// a changed TZ counts, as it does for localtime_r.
CalendarDay localDay(std::time_t date)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::TimeZone::detectHostTimeZone(), icu::Locale::getDefault(), status));
    if (calendar && U_SUCCESS(status)) {
        // ICU counts in milliseconds, hence the factor. Its calls do nothing once status holds an
        // error, so the one check after the three reads covers setTime too.
        calendar->setTime(static_cast<UDate>(date) * 1000.0, status);
        // ICU months start at 0: March reads as 2 and becomes 3.
        const CalendarDay day { calendar->get(UCAL_YEAR, status), calendar->get(UCAL_MONTH, status) + 1,
            calendar->get(UCAL_DATE, status) };
        if (U_SUCCESS(status))
            return day;
    }
    // Without a usable ICU calendar the day is the Gregorian one in local time; tm_year counts
    // from 1900, so 124 gives 2024.
    std::tm local {};
    localtime_r(&date, &local);
    return { local.tm_year + 1900, local.tm_mon + 1, local.tm_mday };
}

std::string twoDigits(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

std::string oneDecimal(double value, std::string_view unit)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr) + std::string(unit);
}

} // namespace

void replaceToken(std::string& text, std::string_view token, std::string_view value)
{
    // The search resumes behind the inserted value, so text just put in is not scanned again for
    // the token.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

std::string expandedDestination(std::string_view destination, const std::string& fileAtPath)
{
    // The file is looked at only when there is a token to fill.
    std::string expanded = paths::expandTilde(destination);
    // Any opening brace counts, even one that starts no known token; such text then stays as it
    // is.
    if (expanded.find('{') == std::string::npos)
        return expanded;
    return expandedDestinationForDate(destination, fileDate(fileAtPath));
}

std::string expandedDestinationForDate(std::string_view destination, std::time_t date)
{
    // In a Gregorian locale, 7 March 2024 turns "/Sorted/{year}/{month}-{day}" into
    // "/Sorted/2024/03-07".
    std::string expanded = paths::expandTilde(destination);
    const auto day = localDay(date);
    replaceToken(expanded, "{year}", std::to_string(day.year));
    replaceToken(expanded, "{month}", twoDigits(day.month));
    replaceToken(expanded, "{day}", twoDigits(day.day));
    return expanded;
}

MoveConflictResolution conflictResolution(const Action& action, MoveConflictResolution defaultValue)
{
    const auto text = optionalStringParam(action, ActionParam::onConflict);
    if (!text)
        return defaultValue;
    // Text that names no known resolution gets the default, just like a missing parameter.
    return fromRawValue<MoveConflictResolution>(*text).value_or(defaultValue);
}

std::string uniqueDest(const std::string& dir, const std::string& fileName)
{
    return uniqueDest(dir, fileName, PlanningView::disk());
}

std::string uniqueDest(const std::string& dir, const std::string& fileName, const PlanningView& view)
{
    const std::string candidate = paths::appendingComponent(dir, fileName);
    if (!view.exists(candidate))
        return candidate;
    // Counts up from 1 until the view reports a name as free, so the lowest free number wins.
    for (uint64_t number = 1;; ++number) {
        const std::string numbered = paths::appendingComponent(dir, fileops::numberedName(fileName, number));
        if (!view.exists(numbered))
            return numbered;
    }
}

std::string trashDir()
{
    const auto trash = Trash::homeTrash();
    if (!trash)
        throw ActionError("HOME not set");
    return Trash::filesFolder(*trash);
}

std::optional<std::string> destinationWarning(const std::string& destination, const FileSystem& fs)
{
    if (destination.empty())
        return std::nullopt;
    // A volume that is not mounted is named first: its mount base may well
    // be writable, yet the move will refuse to create folders there.
    if (const auto volume = fs.unmountedVolume(destination))
        return disconnectedVolumeMessage(*volume);
    std::string nearest = paths::standardize(destination);
    // Climbs to the closest folder that exists: with only /data present, /data/a/b is judged by
    // /data. The parent check ends the climb at the root, which is its own parent.
    while (!fileops::exists(nearest)) {
        const std::string parent = paths::deletingLastComponent(nearest);
        if (parent.empty() || parent == nearest)
            break;
        nearest = parent;
    }
    if (access(nearest.c_str(), W_OK) == 0)
        return std::nullopt;
    return std::string("The destination folder can't be reached or written to right now. Check that the disk or "
                       "network share is connected and that Mirabo is allowed to access it.");
}

std::string formatFileSize(uint64_t bytes)
{
    constexpr uint64_t kilo = 1024;
    // Units step at powers of 1024: 1023 gives "1023B" and 1536 gives "1.5KB".
    if (bytes < kilo)
        return std::to_string(bytes) + "B";
    if (bytes < kilo * kilo)
        return oneDecimal(static_cast<double>(bytes) / kilo, "KB");
    if (bytes < kilo * kilo * kilo)
        return oneDecimal(static_cast<double>(bytes) / (kilo * kilo), "MB");
    return oneDecimal(static_cast<double>(bytes) / (kilo * kilo * kilo), "GB");
}

std::string disconnectedVolumeMessage(std::string_view volumeName)
{
    return "\u201C" + std::string(volumeName)
        + "\u201D isn't connected. Connect the disk or network share, or choose the destination folder again.";
}

} // namespace mirabo::ActionExecutor
