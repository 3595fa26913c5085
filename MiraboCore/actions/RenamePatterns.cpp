#include "actions/RenamePatterns.h"

#include "actions/ActionParams.h"
#include "actions/Destinations.h"
#include "conditions/TextMatch.h"
#include "model/ActionError.h"
#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "platform/FileSystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace mirabo::ActionExecutor {

namespace {

constexpr std::size_t maximumNameBytes = 255;
constexpr const char* tooLongMessage = "rename pattern produced a filename longer than 255 characters";

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string result;
    text.toUTF8String(result);
    return result;
}

// "yyyy-MM-dd" in the user's time zone, locale and calendar.
class DayFormatter {
public:
    DayFormatter()
        : m_format("yyyy-MM-dd", icu::Locale::getDefault(), m_status)
    {
        m_format.adoptTimeZone(icu::TimeZone::createDefault());
    }

    std::string operator()(SystemTime time)
    {
        if (U_FAILURE(m_status))
            return {};
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
        icu::UnicodeString text;
        m_format.format(static_cast<UDate>(milliseconds.count()), text);
        return utf8(text);
    }

private:
    UErrorCode m_status = U_ZERO_ERROR;
    icu::SimpleDateFormat m_format;
};

// A stamp beyond what SystemTime holds would wrap round and name a day
// centuries off; such a date cannot be written into a name.
SystemTime readableTime(const statx_timestamp& stamp, const char* which)
{
    const auto time = timeFromSeconds(stamp.tv_sec, stamp.tv_nsec);
    if (!time)
        throw ActionError(std::string("rename pattern could not read the file's ") + which + " date");
    return *time;
}

struct FileAttributes {
    statx_timestamp modified;
    std::optional<statx_timestamp> created;
    uint64_t size = 0;
};

FileAttributes readAttributes(const std::string& path)
{
    struct statx info { };
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        throw fileSystemError(errno, "read the attributes of", path);
    FileAttributes attributes { info.stx_mtime, std::nullopt, info.stx_size };
    // Not every file system records a birth time.
    if (info.stx_mask & STATX_BTIME)
        attributes.created = info.stx_btime;
    return attributes;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Runs `id` over the text; false when the transform is not available.
bool transliterate(icu::UnicodeString& text, const char* id)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> transform(
        icu::Transliterator::createInstance(icu::UnicodeString(id), UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !transform)
        return false;
    transform->transliterate(text);
    return true;
}

bool isNumber(UChar32 c)
{
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// "fileNameHTML5Parser" -> "file-Name-HTML5-Parser": a dash before a capital
// that follows a lower-case letter or a number, none inside a run of capitals.
icu::UnicodeString splitWordHumps(const icu::UnicodeString& text)
{
    icu::UnicodeString result;
    std::optional<UChar32> last;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (u_isUUppercase(c) && last && (u_isULowercase(*last) || isNumber(*last)))
            result.append(static_cast<UChar32>('-'));
        result.append(c);
        last = c;
    }
    return result;
}

} // namespace

std::string renameDay(SystemTime now)
{
    return DayFormatter()(now);
}

std::string applyRenamePattern(const std::string& pattern, const std::string& path)
{
    return applyRenamePattern(pattern, path, std::chrono::system_clock::now());
}

std::string applyRenamePattern(const std::string& pattern, const std::string& path, SystemTime now)
{
    return applyRenamePattern(pattern, path, now, path);
}

std::string applyRenamePattern(const std::string& pattern, const std::string& path, SystemTime now,
    const std::string& attributesFrom, std::optional<SystemTime> modified)
{
    const auto fileName = paths::lastComponent(path);
    const auto extension = paths::extension(fileName);
    DayFormatter day;

    // Each token is replaced over the whole text in turn, so text brought in
    // by an earlier token (a name holding "{current_date}") meets the later ones.
    std::string text = pattern;
    replaceToken(text, "{name}", paths::deletingExtension(fileName));
    // "{name}.{extension}" on README gives README, not "README.": the dot only
    // ever joined the extension.
    if (extension.empty())
        replaceToken(text, ".{extension}", "");
    replaceToken(text, "{extension}", extension);
    replaceToken(text, "{current_date}", day(now));
    if (text.find("{date_modified}") != std::string::npos || text.find("{date_created}") != std::string::npos
        || text.find("{size}") != std::string::npos) {
        const auto attributes = readAttributes(attributesFrom);
        if (text.find("{date_modified}") != std::string::npos)
            replaceToken(text, "{date_modified}",
                day(modified ? *modified : readableTime(attributes.modified, "modification")));
        if (text.find("{date_created}") != std::string::npos)
            replaceToken(
                text, "{date_created}", day(attributes.created ? readableTime(*attributes.created, "creation") : now));
        replaceToken(text, "{size}", formatFileSize(attributes.size));
    }

    if (text.empty())
        throw ActionError("rename pattern produced empty filename");
    validateMacOSFilename(text);
    if (!extension.empty() && pattern.find("{extension}") == std::string::npos
        && !endsWith(textMatch::lowercased(text), std::string(".").append(textMatch::lowercased(extension)))) {
        text += '.';
        text += extension;
    }
    // The extension added can take a name that fitted past the limit; the
    // rename would then fail with the file system's own error.
    if (text.size() > maximumNameBytes)
        throw ActionError(tooLongMessage);
    return text;
}

// Linux's rules for one name: a trailing dot or space is an ordinary name
// here, so only what the kernel itself refuses is refused.
void validateMacOSFilename(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        throw ActionError("rename pattern produced an invalid filename (contains '/')");
    if (name.find('\0') != std::string::npos)
        throw ActionError("rename pattern produced an invalid filename (contains a null character)");
    if (name == "." || name == "..")
        throw ActionError("rename pattern produced an invalid filename ('.' and '..' are not allowed)");
    if (name.size() > maximumNameBytes)
        throw ActionError(tooLongMessage);
}

std::string cleanFileName(const std::string& name)
{
    const auto extension = paths::extension(name);
    auto stem = unicode(paths::deletingExtension(name));
    if (transliterate(stem, "Any-Latin"))
        transliterate(stem, "Latin-ASCII");
    stem.findAndReplace(" ", "-").findAndReplace("_", "-");
    const auto lower = utf8(splitWordHumps(stem).toLower(icu::Locale::getRoot()));

    std::string cleaned;
    for (const char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            if (c == '-' && (cleaned.empty() || cleaned.back() == '-'))
                continue;
            cleaned += c;
        }
    }
    if (!cleaned.empty() && cleaned.back() == '-')
        cleaned.pop_back();
    if (cleaned.empty())
        return name;
    return extension.empty() ? cleaned : cleaned + "." + extension;
}

Applied renameFile(const Action& action, const std::string& path, const FileSystem& fs)
{
    auto newName = applyRenamePattern(stringParam(action, ActionParam::pattern, "Rename"), path);
    if (boolParam(action, ActionParam::cleanFileName, false))
        newName = cleanFileName(newName);
    const auto newPath = paths::appendingComponent(paths::deletingLastComponent(path), newName);
    fs.moveItem(path, newPath);
    return Applied { newPath, Undo::Move { path, newPath }, std::nullopt };
}

} // namespace mirabo::ActionExecutor
