#pragma once

#include <string>
#include <string_view>

namespace mirabo {

// Texts in the core are UTF-8 where they come from the user, but paths and
// file names are raw bytes, so every helper here copes with invalid UTF-8.

bool isValidUtf8(std::string_view text);

// Plain ASCII is its own normal form and has the same lower case in every
// Unicode mapping, which lets the common names skip ICU.
bool isAscii(std::string_view text);

// "A" to "Z" lowered, every other byte kept.
std::string asciiLowercased(std::string_view text);

// Removes spaces, tabs and other horizontal blanks (Unicode Zs and U+0009)
// from both ends. Line breaks stay.
std::string trimWhitespace(std::string_view text);

// Removes the blanks above plus line breaks (Z*, U+000A..U+000D, U+0085).
std::string trimWhitespaceAndNewlines(std::string_view text);

// Text equality as a user reads it: canonically equivalent spellings (a
// precomposed letter and its decomposed form) are equal. Byte strings that
// are not valid UTF-8 are equal only when their bytes are.
bool unicodeEquals(std::string_view a, std::string_view b);

// The composed (NFC) spelling of a name, for keys under which canonically
// equivalent names meet and sort in code point order. Bytes that are not
// UTF-8 are returned as they are.
std::string composedForm(const std::string& text);

// A name from outside (a rule's, a file's, a disk's) set into a sentence of
// our own, as one isolated run (U+2068 ... U+2069): a right-to-left name, or
// one holding an override such as U+202E, then cannot reorder or reverse the
// words around it.
std::string bidiIsolated(std::string_view text);

} // namespace mirabo
