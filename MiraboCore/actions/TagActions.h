#pragma once

#include "actions/Undo.h"
#include "model/ModelValues.h"

#include <string>
#include <string_view>
#include <vector>

namespace mirabo::ActionExecutor {

// The actions that change a file's tags and colour label. They read and
// write the tag attribute through FinderTags, and their only failure is its
// FinderTagsError ("failed to write tags xattr on <path>: errno <n>").

// The tags of an add or remove action: the string elements of a "tags"
// array, else the legacy "tag" string alone, else none. Taken exactly as
// stored: no trimming, no dropping of empty or repeated entries.
std::vector<std::string> paramTags(const Action& action);

// Adds (or removes) each tag in turn, one read and write of the attribute
// per tag. Removing a name also removes that name with a colour number
// ("Work" takes "Work\n4" away). The undo record lists the tags that really
// changed, each once: for a removal, the entries as they were stored. A
// failed write ends the call; tags handled before it stay as written. Stored
// tags that cannot be read fail the call before anything is written.
Applied applyTags(const Action& action, const std::string& path, bool add);

// Makes the "color" parameter the file's only colour label; an empty or
// unknown colour name clears it. The undo record keeps the former colour.
Applied setColor(const Action& action, const std::string& path);

// False when the action would leave the file as it is: tags all present
// (add) or all absent (remove), the same colour, a rename to the same name.
// Every other kind changes something. Never throws.
bool wouldChange(const Action& action, const std::string& path);

// wouldChange of a tag or colour action on an item that holds `present`.
bool tagsWouldChange(const Action& action, const std::vector<std::string>& present);

// The tag strings a tag or colour action leaves on an item that holds
// `tags`: what applyTags or setColor will write. Other kinds leave them.
std::vector<std::string> tagsAfter(const Action& action, std::vector<std::string> tags);

// Whether `tags` holds `tag`. Case counts, but canonically equivalent
// spellings are one tag: the file manager and other programs may store the
// composed or decomposed form of the same accented name.
bool containsTag(const std::vector<std::string>& tags, std::string_view tag);

// Whether a stored entry is the tag `tag`: equal to it, or `tag` followed by
// a line feed and a colour number.
bool isTagNamed(std::string_view entry, std::string_view tag);

// `tags` with `tag` appended when absent (add), or with every entry equal
// to it dropped (remove).
std::vector<std::string> withTag(std::vector<std::string> tags, const std::string& tag, bool add);

} // namespace mirabo::ActionExecutor
