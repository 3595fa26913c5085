#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirabo::propertyList {

// Property lists as the file manager stores them in extended attributes:
// binary ("bplist00") or XML on reading, binary on writing.

// The elements of a top-level array, each a string or none for an element of
// another type or a string that holds a NUL or is not valid UTF-8. None when the bytes are no property list or its top
// level is not an array.
std::optional<std::vector<std::optional<std::string>>> decodeArray(const std::string& bytes);

// A binary property list holding an array of the given strings. Throws
// std::invalid_argument when a string is not valid UTF-8 or holds a NUL,
// since the format stores text as ASCII or UTF-16, not arbitrary bytes.
std::string encodeBinaryStringArray(const std::vector<std::string>& strings);

} // namespace mirabo::propertyList
