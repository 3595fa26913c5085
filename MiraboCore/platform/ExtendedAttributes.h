#pragma once

#include <optional>
#include <string>

namespace mirabo::extendedAttributes {

// Extended attributes of the item at `path`. Both calls follow a final
// symbolic link, so a link shares its target's tags and download origin, as
// the file manager shows them.

// The attribute's bytes, or none when it is missing, empty or unreadable.
// The size is asked first; an attribute that grows between the two calls
// reads as none rather than as a truncated value.
std::optional<std::string> read(const std::string& path, const std::string& name);

// The attribute's bytes, none when it is missing or empty, or the errno of a
// read that failed otherwise (no permission, an I/O error, an attribute that
// changed size between the two calls). For callers that must not take a
// value they could not read for a missing one.
struct ReadOutcome {
    std::optional<std::string> value;
    int error = 0;
};
ReadOutcome readChecked(const std::string& path, const std::string& name);

// Creates or replaces the attribute. Returns 0, or the errno of the failure.
int write(const std::string& path, const std::string& name, const std::string& value);

// Removes the attribute; one that is already missing counts as removed.
// Returns 0, or the errno of the failure.
int remove(const std::string& path, const std::string& name);

} // namespace mirabo::extendedAttributes
