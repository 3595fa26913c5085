#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirabo {

// A failed write of an item's tag attribute. The message is what the history
// shows: "failed to write tags xattr on <path>: errno <n>", or the same start
// followed by the reason when nothing was written because the stored tags
// could not be read or a new tag cannot be stored.
class FinderTagsError : public std::runtime_error {
public:
    FinderTagsError(const std::string& path, int error);
    FinderTagsError(const std::string& path, int error, const std::string& reason);
    int error() const { return m_error; }

private:
    int m_error;
};

} // namespace mirabo

namespace mirabo::FinderTags {

// Tags shared with the file manager: the attribute holds a property list
// array of strings, each a tag name optionally followed by a line feed and a
// colour number. A final symbolic link is followed for reading and writing.

inline constexpr const char* attributeName = "user.com.apple.metadata:_kMDItemUserTags";

// The stored tag strings as they are; empty when the attribute is missing,
// damaged, or not an array made only of strings.
std::vector<std::string> read(const std::string& path);

// The stored tag strings of an item about to have its tags changed: like
// read, but an attribute that exists and cannot be read (damaged, holding
// something other than strings, or refused by the file system) throws
// FinderTagsError, so that no write replaces tags it could not see.
std::vector<std::string> readForChange(const std::string& path);

// Replaces the attribute with a binary property list of `tags` (an empty
// list is written as an empty array). Throws FinderTagsError, also for a tag
// that is not valid UTF-8 or holds a NUL, which the format cannot store.
void write(const std::string& path, const std::vector<std::string>& tags);

// Adds `tag` unless an element equals it exactly, or removes every element
// equal to it. Writes the list back in either case. Reads with
// readForChange.
void apply(const std::string& path, const std::string& tag, bool add);

// The colour number of a colour name in any case ("red" is 6), untrimmed.
std::optional<int> colorIndex(const std::string& name);

// The first colour label, lowercased as stored ("gray" or "grey"), or "".
std::string currentColorName(const std::string& path);
// The same of a tag list.
std::string colorName(const std::vector<std::string>& tags);

// `tags` with `color` as the only colour label, or with none when it names
// no colour. Coloured tags with other names stay.
std::vector<std::string> withColorLabel(std::vector<std::string> tags, const std::string& color);

// Makes `color` the only colour label, or removes every colour label when it
// names no colour. Coloured tags with other names stay. Reads with
// readForChange.
void setColorLabel(const std::string& path, const std::string& color);

// Removes the tag attribute, as a file that never had a tag lacks it; one
// already missing is fine. Throws FinderTagsError.
void removeAll(const std::string& path);

// Whether a tag string is a colour label: its name is a colour's.
bool isColorLabel(const std::string& tag);

// A tag string's name: its first non-empty line, trimmed of spaces and tabs.
std::string tagName(const std::string& tag);

} // namespace mirabo::FinderTags
