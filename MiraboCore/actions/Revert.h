#pragma once

#include "actions/Undo.h"
#include "platform/FileSystem.h"

#include <string>
#include <vector>

namespace mirabo {

// The tag and colour-label storage that reverting tag records needs.
class TagStore {
public:
    virtual ~TagStore() = default;

    // The item's tag attribute, shared with the file manager, through
    // FinderTags; its failures are FinderTagsError.
    static const TagStore& standard();

    // The stored tag strings in order; empty when there are none.
    virtual std::vector<std::string> read(const std::string& path) const = 0;
    virtual void write(const std::string& path, const std::vector<std::string>& tags) const = 0;
    // Makes `color` the only colour label; "" removes it.
    virtual void setColorLabel(const std::string& path, const std::string& color) const = 0;
    // Takes the tag attribute away, as from a file that never had a tag.
    virtual void removeAll(const std::string& path) const = 0;
};

} // namespace mirabo

namespace mirabo::ActionExecutor {

// Puts a file back as the record says. A move goes back only to a free
// place (ActionError "cannot restore <from>: a file already exists there");
// a move out of the Trash also drops the item's .trashinfo. Tag and colour
// records change the item's tags in `tags`, one read and write per recorded
// tag. Throws ActionError, FileSystemError or the tag store's error.
void revert(const Undo& undo, const FileSystem& fs = FileSystem::standard());
void revert(const Undo& undo, const TagStore& tags, const FileSystem& fs = FileSystem::standard());

} // namespace mirabo::ActionExecutor
