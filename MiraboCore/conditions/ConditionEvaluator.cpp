#include "conditions/ConditionEvaluator.h"

#include "conditions/ContentExtractor.h"
#include "conditions/DownloadMetadata.h"
#include "conditions/FinderTags.h"
#include "conditions/LocalContentsSearch.h"
#include "conditions/TextMatch.h"
#include "model/Paths.h"
#include "model/Regex.h"
#include "model/SizeValue.h"
#include "model/Text.h"
#include "platform/FileStatus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace mirabo::ConditionEvaluator {
namespace {

struct KindExtensions {
    std::string_view word;
    std::vector<std::string_view> extensions;
};

const std::array<KindExtensions, 8>& kindTable()
{
    static const std::array<KindExtensions, 8> table { {
        { "image",
            { "jpg", "jpeg", "png", "gif", "bmp", "tiff", "tif", "webp", "svg", "heic", "heif", "raw", "cr2", "cr3",
                "nef", "arw", "dng" } },
        { "movie", { "mp4", "mov", "avi", "mkv", "m4v", "wmv", "flv", "webm", "mpg", "mpeg" } },
        { "music", { "mp3", "aac", "flac", "wav", "aiff", "aif", "m4a", "ogg", "wma", "opus" } },
        { "pdf", { "pdf" } },
        { "text", { "txt", "md", "markdown", "rtf", "rst", "log" } },
        { "presentation", { "ppt", "pptx", "key", "odp" } },
        { "archive", { "zip", "tar", "gz", "bz2", "7z", "rar", "xz", "zst", "tgz", "tbz", "cab" } },
        { "disk_image", { "dmg", "iso", "img", "sparseimage", "sparsebundle" } },
    } };
    return table;
}

bool isTextOperator(Operator op)
{
    switch (op) {
    case Operator::is:
    case Operator::isNot:
    case Operator::contains:
    case Operator::doesNotContain:
    case Operator::startsWith:
    case Operator::endsWith:
    case Operator::matchesRegex:
        return true;
    default:
        return false;
    }
}

// A pattern that does not compile matches nothing; the user sees the
// condition fail rather than an error.
std::optional<Regex> compiled(const std::string& pattern)
{
    try {
        return Regex(pattern);
    } catch (const RegexError&) {
        return std::nullopt;
    }
}

bool matchText(Operator op, const std::string& subject, const std::string& value)
{
    switch (op) {
    case Operator::is:
        return unicodeEquals(subject, value);
    case Operator::isNot:
        return !unicodeEquals(subject, value);
    case Operator::contains:
        return textMatch::contains(subject, value);
    case Operator::doesNotContain:
        return !textMatch::contains(subject, value);
    case Operator::startsWith:
        return textMatch::hasPrefix(subject, value);
    case Operator::endsWith:
        return textMatch::hasSuffix(subject, value);
    case Operator::matchesRegex: {
        const auto regex = compiled(value);
        return regex && regex->search(subject);
    }
    default:
        return false;
    }
}

// The list rules: positive operators ask for some element, the negative ones
// for none, so an empty list satisfies only the negative ones.
bool matchAnyOf(
    Operator op, const std::vector<std::string>& subjects, const std::string& value, const std::string& pattern)
{
    const auto any = [&](auto&& test) { return std::any_of(subjects.begin(), subjects.end(), test); };
    switch (op) {
    case Operator::is:
        return any([&](const std::string& s) { return unicodeEquals(s, value); });
    case Operator::isNot:
        return !any([&](const std::string& s) { return unicodeEquals(s, value); });
    case Operator::contains:
        return any([&](const std::string& s) { return textMatch::contains(s, value); });
    case Operator::doesNotContain:
        return !any([&](const std::string& s) { return textMatch::contains(s, value); });
    case Operator::startsWith:
        return any([&](const std::string& s) { return textMatch::hasPrefix(s, value); });
    case Operator::endsWith:
        return any([&](const std::string& s) { return textMatch::hasSuffix(s, value); });
    case Operator::matchesRegex: {
        const auto regex = compiled(pattern);
        return regex && any([&](const std::string& s) { return regex->search(s); });
    }
    default:
        return false;
    }
}

bool matchAnyOf(Operator op, const std::vector<std::string>& subjects, const std::string& value)
{
    return matchAnyOf(op, subjects, value, value);
}

bool matchName(Operator op, const std::string& path, const std::string& value)
{
    const auto fullName = paths::lastComponentView(path);
    const auto extension = paths::extension(fullName);
    const auto stem = extension.empty() ? fullName : fullName.substr(0, fullName.size() - extension.size() - 1);
    switch (op) {
    case Operator::is:
        return unicodeEquals(stem, value) || unicodeEquals(fullName, value);
    case Operator::isNot:
        return !unicodeEquals(stem, value) && !unicodeEquals(fullName, value);
    default:
        return matchText(op, std::string(stem), value);
    }
}

bool matchExtension(Operator op, const std::string& path, const std::string& value)
{
    const auto firstNonDot = value.find_first_not_of('.');
    const auto prepared = textMatch::lowercased(firstNonDot == std::string::npos ? "" : value.substr(firstNonDot));
    return matchText(op, textMatch::lowercased(paths::extension(path)), prepared);
}

bool matchSize(Operator op, uint64_t size, const std::string& value)
{
    // A value that cannot be read holds for no file, whatever the operator:
    // "greater than 1,5 MB" must not read as "greater than 1 byte".
    const auto wanted = parseSize(value);
    if (!wanted)
        return false;
    switch (op) {
    case Operator::is:
        return size == *wanted;
    case Operator::isNot:
        return size != *wanted;
    case Operator::greaterThan:
        return size > *wanted;
    case Operator::lessThan:
        return size < *wanted;
    default:
        return false;
    }
}

// Tag names as the conditions see them: the colour number dropped, trimmed
// and lowercased, so "Work\n4" and "work" are one tag.
std::vector<std::string> tagNames(const std::vector<std::string>& tags)
{
    std::vector<std::string> names;
    for (const auto& tag : tags)
        names.push_back(textMatch::lowercased(FinderTags::tagName(tag)));
    return names;
}

bool matchTags(Operator op, const std::vector<std::string>& tags, const std::string& value)
{
    return matchAnyOf(op, tagNames(tags), textMatch::lowercased(trimWhitespace(value)), value);
}

bool matchColorLabel(Operator op, const std::vector<std::string>& tags, const std::string& value)
{
    if (op != Operator::is && op != Operator::isNot)
        return false;
    const auto names = tagNames(tags);
    const auto wanted = textMatch::lowercased(value);
    const bool found
        = std::any_of(names.begin(), names.end(), [&](const std::string& name) { return unicodeEquals(name, wanted); });
    return op == Operator::is ? found : !found;
}

bool matchDownloadedApp(Operator op, const std::optional<std::string>& app, const std::string& value)
{
    if (!app)
        return matchAnyOf(op, {}, value);
    // Browsers record their short name while users often type the vendor's
    // full product name.
    constexpr std::string_view vendorPrefix = "Google ";
    const bool hasVendor = value.starts_with(vendorPrefix);
    const std::string withoutVendor = hasVendor ? value.substr(vendorPrefix.size()) : value;
    switch (op) {
    case Operator::is:
        return unicodeEquals(*app, value) || (hasVendor && unicodeEquals(*app, withoutVendor));
    case Operator::isNot:
        return !unicodeEquals(*app, value) && !unicodeEquals(*app, withoutVendor);
    default:
        return matchAnyOf(op, { *app }, value);
    }
}

// When the item arrived in its folder; a link counts by its target. The
// change time alone would not do: it moves on every tag write, colour
// change, chmod and rename in place, so a rule that tags files would break
// every "date added" rule on them. A recorded arrival comes first, then the
// birth time, and the change time only where the file system keeps neither.
// A zero time means the file system recorded none.
std::optional<WideTime> dateAdded(const std::string& path, const EvaluationContext& context)
{
    if (context.dateAddedRecord) {
        if (auto recorded = context.dateAddedRecord->dateAdded(path))
            return *recorded;
    }
    const auto status = fileStatus(path, FollowLinks::yes);
    if (!status)
        return std::nullopt;
    const auto isSet = [](WideTime time) { return time.seconds() != 0; };
    if (status->birthTime && isSet(*status->birthTime))
        return status->birthTime;
    if (!isSet(status->changeTime))
        return std::nullopt;
    return status->changeTime;
}

} // namespace

std::string detectKind(const std::string& path, bool isDirectory)
{
    const auto ext = textMatch::lowercased(paths::extension(path));
    if (isDirectory)
        return ext == "app" ? "application" : "folder";
    for (const auto& row : kindTable()) {
        if (std::find(row.extensions.begin(), row.extensions.end(), ext) != row.extensions.end())
            return std::string(row.word);
    }
    return "document";
}

std::optional<uint64_t> parseSize(const std::string& value)
{
    return sizeValueInBytes(value);
}

ContentsResult evaluateContents(const Condition& condition, const std::string& path, const EvaluationContext& context)
{
    const auto& readers = context.documentReaders ? *context.documentReaders : standardDocumentReaders();
    const std::string& source = context.linkLeadsTo ? *context.linkLeadsTo
        : context.attributesFrom                      ? *context.attributesFrom
                                                      : path;
    const auto extraction = ContentExtractor::extract(source, readers);
    if (extraction.text) {
        const bool matched = isTextOperator(condition.op) && matchText(condition.op, *extraction.text, condition.value);
        return { matched, extraction.strategy, extraction.message };
    }
    if (condition.op == Operator::contains && !condition.value.empty()
        && ContentExtractor::isIn(
            ContentExtractor::spotlightFallbackExtensions, textMatch::lowercased(paths::extension(source)))) {
        const LocalContentsSearch local;
        const ContentsSearch& search = context.contentsSearch ? *context.contentsSearch : local;
        if (ContentExtractor::spotlightContains(source, condition.value, search))
            return { true, ContentStrategy::spotlight, std::nullopt };
    }
    return { false, extraction.strategy, extraction.message };
}

bool evaluate(const Condition& condition, const std::string& path, const EvaluationContext& context)
{
    const auto op = condition.op;
    const auto& value = condition.value;
    // Name conditions read `path`; everything stored with the item reads
    // `source`, which differs only when the context maps one onto the other.
    const std::string& source = context.attributesFrom ? *context.attributesFrom : path;
    // The item's own attributes: a final symbolic link is judged as a link.
    // Looked up only by the conditions that read them; a run over a large
    // folder mostly asks about names.
    const auto attributes = [&source] { return fileStatus(source, FollowLinks::no); };
    // What a symbolic link leads to; empty when it leads nowhere.
    const std::string& followed = context.linkLeadsTo ? *context.linkLeadsTo : source;

    switch (condition.kind) {
    case ConditionKind::name:
        return matchName(op, path, value);
    case ConditionKind::extension_:
        return matchExtension(op, path, value);
    case ConditionKind::kind: {
        const auto status = attributes();
        if (!status || (op != Operator::is && op != Operator::isNot))
            return false;
        return (detectKind(path, status->isDirectory) == value) == (op == Operator::is);
    }
    case ConditionKind::sizeBytes: {
        const auto status = attributes();
        return status && matchSize(op, status->size, value);
    }
    case ConditionKind::tags:
        return matchTags(op, context.tags ? *context.tags : FinderTags::read(source), value);
    case ConditionKind::colorLabel:
        return matchColorLabel(op, context.tags ? *context.tags : FinderTags::read(source), value);
    case ConditionKind::contents:
        return evaluateContents(condition, path, context).matched;
    case ConditionKind::createdAt: {
        const auto status = attributes();
        return status && status->birthTime && matchDate(op, *status->birthTime, value, context);
    }
    case ConditionKind::dateModified: {
        if (context.modified)
            return matchDate(op, *context.modified, value, context);
        const auto status = attributes();
        return status && matchDate(op, status->modificationTime, value, context);
    }
    case ConditionKind::dateAdded: {
        const auto added = followed.empty() ? std::nullopt : dateAdded(followed, context);
        return added && matchDate(op, *added, value, context);
    }
    case ConditionKind::downloadedFromWebsite:
        return matchAnyOf(op, followed.empty() ? std::vector<std::string>() : DownloadMetadata::websiteURLs(followed), value);
    case ConditionKind::downloadedWithApp:
        return matchDownloadedApp(
            op, followed.empty() ? std::nullopt : DownloadMetadata::downloadedWithApp(followed), value);
    case ConditionKind::rawWhereFromMetadata:
        return matchAnyOf(op, followed.empty() ? std::vector<std::string>() : DownloadMetadata::whereFroms(followed), value);
    }
    return false;
}

} // namespace mirabo::ConditionEvaluator
