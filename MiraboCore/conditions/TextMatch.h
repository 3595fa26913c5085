#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirabo::textMatch {

// Text comparisons of conditions. Equality lives in model/Text.h
// (unicodeEquals); the tests here follow the same rule: canonically
// equivalent spellings compare equal, and a match never ends inside a
// character, so "e" is not found in a decomposed "é". Texts that are not
// valid UTF-8 (raw file names) are compared as bytes.

// False for an empty `value`.
bool contains(std::string_view subject, std::string_view value);
// True for an empty `value`.
bool hasPrefix(std::string_view subject, std::string_view value);
bool hasSuffix(std::string_view subject, std::string_view value);

// The Unicode default lowercase mapping, the same in every locale. Bytes that
// are not valid UTF-8 keep their value; ASCII letters around them are lowered.
std::string lowercased(std::string_view text);

// The byte offset of the first character that is neither numeric in
// Unicode's sense (decimal digits of any script, letter and other numerals)
// nor one of `alsoAllowed`; the text's size when there is none.
size_t firstNonNumeric(std::string_view text, std::string_view alsoAllowed = {});

// A decimal number made of ASCII digits with at most one ".", at least one
// digit; none for anything else, including other scripts' digits.
std::optional<double> readDecimal(std::string_view text);

// ASCII digits only, no sign, fitting in 64 bits.
std::optional<int64_t> readInteger(std::string_view text);

} // namespace mirabo::textMatch
