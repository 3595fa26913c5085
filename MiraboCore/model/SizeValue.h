#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirabo {

// The value of a size condition in bytes: a decimal number of ASCII digits
// with at most one ".", then optionally a unit, "b", "byte", "bytes", "kb",
// "mb" or "gb" in any case (1024-based), with spaces and tabs allowed around
// both. None for anything else ("1,5 MB", "1 TB", "500 KiB", "-5", "abc"):
// reading such a value as some other number would make "greater than" hold
// for files it was never meant for. A product beyond 64 bits gives the
// largest size; the fraction of a byte is dropped.
std::optional<uint64_t> sizeValueInBytes(std::string_view value);

// What the rule editor says about a size value that cannot be read.
inline constexpr const char* sizeValueInvalidMessage
    = "Size must be a number, optionally followed by B, KB, MB or GB (such as 1.5 MB)";

} // namespace mirabo
