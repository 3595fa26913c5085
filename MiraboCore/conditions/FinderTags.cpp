/*
 * Keeps an item's tags, and the colour label among them, in one extended attribute holding the
 * whole list. A change is therefore a read, an edit in memory and a write of the full list: apply
 * and setColorLabel both start with readForChange, which throws before anything is written if the
 * stored list cannot be understood. Plain read turns the same problems into an empty list, so its
 * result must not be the basis of a write. Whether a tag is a colour label depends on its name
 * alone, not on the number stored after it.
 */
#include "conditions/FinderTags.h"

#include "conditions/TextMatch.h"
#include "model/Text.h"
#include "platform/ExtendedAttributes.h"
#include "platform/PropertyList.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

namespace mirabo {

FinderTagsError::FinderTagsError(const std::string& path, int error)
    : std::runtime_error("failed to write tags xattr on " + path + ": errno " + std::to_string(error))
    , m_error(error)
{
}

// The reason takes the place of the number in the message, while error() still returns the number.
FinderTagsError::FinderTagsError(const std::string& path, int error, const std::string& reason)
    : std::runtime_error("failed to write tags xattr on " + path + ": " + reason)
    , m_error(error)
{
}

} // namespace mirabo

namespace mirabo::FinderTags {
namespace {

// Names must be lowercase here, since colorIndex lowercases its input before comparing. Both
// spellings of gray share number 1.
constexpr std::array<std::pair<std::string_view, int>, 8> colorNumbers { {
    { "gray", 1 },
    { "grey", 1 },
    { "green", 2 },
    { "purple", 3 },
    { "blue", 4 },
    { "yellow", 5 },
    { "red", 6 },
    { "orange", 7 },
} };

// "red" -> "Red", "GREY" -> "Grey": the spelling the file manager uses.
std::string displayName(const std::string& color)
{
    const auto lower = textMatch::lowercased(color);
    if (lower.empty())
        return lower;
    // Colour names are ASCII, so the first byte is the first character.
    std::string out = lower;
    if (out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The tag strings of a stored value; none unless it is a property list
// array made only of strings.
std::optional<std::vector<std::string>> decodedTags(const std::string& bytes)
{
    const auto elements = propertyList::decodeArray(bytes);
    if (!elements)
        return std::nullopt;
    std::vector<std::string> tags;
    tags.reserve(elements->size());
    for (const auto& element : *elements) {
        // One element that is not a string rejects the whole list; skipping it would let a later
        // write drop it from the file.
        if (!element)
            return std::nullopt;
        tags.push_back(*element);
    }
    return tags;
}

} // namespace

std::string tagName(const std::string& tag)
{
    size_t start = 0;
    while (start <= tag.size()) {
        auto end = tag.find('\n', start);
        if (end == std::string::npos)
            end = tag.size();
        // Empty lines are passed over: for "\nRed\n6" the first line feed is at 0, the search
        // resumes at 1 and "Red" is returned. A line of only spaces counts as non-empty and yields
        // an empty name.
        if (end > start)
            return trimWhitespace(std::string_view(tag).substr(start, end - start));
        start = end + 1;
    }
    return trimWhitespace(tag);
}

std::vector<std::string> read(const std::string& path)
{
    const auto bytes = extendedAttributes::read(path, attributeName);
    if (!bytes)
        return {};
    return decodedTags(*bytes).value_or(std::vector<std::string>());
}

std::vector<std::string> readForChange(const std::string& path)
{
    const auto stored = extendedAttributes::readChecked(path, attributeName);
    // A missing item or no permission: the write would fail the same way.
    if (stored.error)
        throw FinderTagsError(path, stored.error);
    if (!stored.value)
        return {};
    auto tags = decodedTags(*stored.value);
    if (!tags)
        throw FinderTagsError(path, EILSEQ, "the stored tags cannot be read, so they were left as they are");
    return std::move(*tags);
}

void write(const std::string& path, const std::vector<std::string>& tags)
{
    const auto storable
        = [](const std::string& tag) { return isValidUtf8(tag) && tag.find('\0') == std::string::npos; };
    // All tags are checked before the attribute is touched, so one bad tag leaves the stored list
    // unchanged.
    if (!std::all_of(tags.begin(), tags.end(), storable))
        throw FinderTagsError(path, EILSEQ, "a tag is not valid UTF-8 text");
    const auto encoded = propertyList::encodeBinaryStringArray(tags);
    if (const int error = extendedAttributes::write(path, attributeName, encoded))
        throw FinderTagsError(path, error);
}

void apply(const std::string& path, const std::string& tag, bool add)
{
    auto tags = readForChange(path);
    if (add) {
        // The whole string is compared, number included, so "Red" and "Red\n6" count as different
        // tags.
        if (std::find(tags.begin(), tags.end(), tag) == tags.end())
            tags.push_back(tag);
    } else {
        std::erase(tags, tag);
    }
    write(path, tags);
}

std::optional<int> colorIndex(const std::string& name)
{
    const auto lower = textMatch::lowercased(name);
    for (const auto& [color, number] : colorNumbers) {
        if (lower == color)
            return number;
    }
    return std::nullopt;
}

std::string currentColorName(const std::string& path)
{
    return colorName(read(path));
}

std::string colorName(const std::vector<std::string>& tags)
{
    // List order decides when several labels are present. "Work\n6" is no label despite its
    // number, while a bare "Red" is one.
    for (const auto& tag : tags) {
        const auto name = tagName(tag);
        if (colorIndex(name))
            return textMatch::lowercased(name);
    }
    return "";
}

std::vector<std::string> withColorLabel(std::vector<std::string> tags, const std::string& color)
{
    // Old labels go first, so the new one ends up last and alone: "red" turns "Blue\n4", "Work\n6"
    // into "Work\n6", "Red\n6". An unknown colour stops after the removal.
    std::erase_if(tags, isColorLabel);
    if (const auto number = colorIndex(color))
        tags.push_back(displayName(color) + "\n" + std::to_string(*number));
    return tags;
}

bool isColorLabel(const std::string& tag)
{
    return colorIndex(tagName(tag)).has_value();
}

void removeAll(const std::string& path)
{
    // Unlike writing an empty list, this leaves no attribute behind.
    if (const int error = extendedAttributes::remove(path, attributeName))
        throw FinderTagsError(path, error);
}

void setColorLabel(const std::string& path, const std::string& color)
{
    write(path, withColorLabel(readForChange(path), color));
}

} // namespace mirabo::FinderTags
