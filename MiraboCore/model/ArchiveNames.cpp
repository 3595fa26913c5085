/*
 * Turns the archive pattern and folder text a user typed into a checked file name and path,
 * throwing ActionError with a message fit for the history when either cannot be used. A name
 * passes through a fixed order of steps: trim, default, token expansion, checks, suffix, length.
 * The checks run on the expanded text, because the source's name can bring in characters the
 * pattern did not have. Folder text has its tilde expanded before its first character is tested.
 */
#include "model/ArchiveNames.h"

#include "model/ActionError.h"
#include "model/Paths.h"
#include "model/Text.h"

#include <cstdio>
#include <ctime>

namespace mirabo::ActionExecutor {
namespace {

constexpr std::string_view badDestinationMessage
    = "Archive destination must be an absolute folder path or start with ~/.";
constexpr std::string_view badNameMessage
    = "Archive name must be a filename, without '/' or null characters, and cannot end with a dot or space.";
constexpr std::string_view tooLongMessage = "Archive name is too long (maximum 255 bytes including .zip).";

// Longest name most Linux file systems accept, in bytes.
constexpr std::size_t maxNameBytes = 255;

// The token must not be empty: find would then match at each position it is given and the loop
// would never end.
void replaceAll(std::string& text, std::string_view token, std::string_view replacement)
{
    // Scanning on after each replacement means text brought in by a
    // replacement is never itself expanded.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + replacement.size()))
        text.replace(at, token.size(), replacement);
}

std::tm localTime(SystemTime at)
{
    // localtime_r fills this call's own struct, where localtime would share one static buffer
    // between threads.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local {};
    if (!localtime_r(&seconds, &local))
        throw ActionError("The archive date could not be computed.");
    return local;
}

// Digits by hand rather than strftime: the user's locale must not change
// what a stored pattern produces.
std::string formatDate(const std::tm& local)
{
    char buffer[32];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as "2024-03".
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return buffer;
}

std::string formatTimestamp(const std::tm& local)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

bool endsWithZipIgnoringCase(std::string_view name)
{
    constexpr std::string_view suffix = ".zip";
    if (name.size() < suffix.size())
        return false;
    const auto tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = tail[i];
        // Folds ASCII letters only, so the outcome does not depend on the locale.
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != suffix[i])
            return false;
    }
    return true;
}

} // namespace

std::string archiveFileName(std::string_view pattern, std::string_view sourceName, SystemTime at)
{
    std::string name = trimWhitespaceAndNewlines(pattern);
    if (name.empty())
        name = "{name}.zip";

    // Both date tokens use one conversion, so they cannot disagree. The source's name goes in
    // last: a file called "{timestamp}.txt" keeps those braces in its archive's name.
    const auto local = localTime(at);
    replaceAll(name, "{current_date}", formatDate(local));
    replaceAll(name, "{timestamp}", formatTimestamp(local));
    replaceAll(name, "{name}", sourceName);

    // Tested before the suffix is added, which would otherwise hide an empty name as ".zip" or
    // turn ".." into "...zip".
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos || name.back() == '.' || name.back() == ' ')
        throw ActionError(std::string(badNameMessage));

    if (!endsWithZipIgnoringCase(name))
        name += ".zip";
    // Bytes, not characters: 251 bytes plus ".zip" just fits, 252 does not.
    if (name.size() > maxNameBytes)
        throw ActionError(std::string(tooLongMessage));
    return name;
}

std::optional<std::string> archiveDestinationPath(std::string_view destination)
{
    const std::string trimmed = trimWhitespaceAndNewlines(destination);
    if (trimmed.empty())
        return std::nullopt;
    // The text is trimmed first so that a "~" after leading spaces is still the first character.
    const std::string expanded = paths::expandTilde(trimmed);
    if (expanded.empty() || expanded.front() != '/' || expanded.find('\0') != std::string::npos)
        throw ActionError(std::string(badDestinationMessage));
    return paths::standardize(expanded);
}

bool isAbsoluteDestination(std::string_view destination)
{
    const std::string expanded = paths::expandTilde(destination);
    return !expanded.empty() && expanded.front() == '/' && expanded.find('\0') == std::string::npos;
}

} // namespace mirabo::ActionExecutor
