/*
 * Trims, validates and compares UTF-8 text with the help of ICU. Both trims share one loop that
 * walks code points inward from each end and differ only in their predicate. Comparison and
 * composition settle the cheap cases on the bytes first and normalize only what is left. Invalid
 * sequences are never repaired: trimming stops at them, and the normalizing helpers fall back to
 * the bytes.
 */
#include "model/Text.h"

#include <algorithm>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace mirabo {
namespace {

bool isHorizontalBlank(UChar32 c)
{
    return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR;
}

// The characters tested by number are control characters in Unicode, so the category test below
// would miss them.
bool isBlankOrNewline(UChar32 c)
{
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85)
        return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

template <typename Predicate> std::string trimBy(std::string_view text, Predicate shouldTrim)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // ICU's macros take 32-bit offsets, so a text must be shorter than 2^31 bytes.
    const auto length = static_cast<int32_t>(text.size());

    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // ICU sets c below zero for an ill-formed sequence, which therefore ends the trim and is
        // kept.
        if (c < 0 || !shouldTrim(c))
            break;
        begin = next;
    }
    int32_t end = length;
    // Bounded by begin, so a text of blanks alone, used up by the first loop, gives an empty
    // string.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !shouldTrim(c))
            break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

// Expects valid UTF-8: fromUTF8 puts U+FFFD in place of bad bytes, so different broken texts could
// come out equal. If ICU fails, the text is returned undecomposed.
icu::UnicodeString decomposed(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (U_FAILURE(status))
        return source;
    auto result = nfd->normalize(source, status);
    return U_SUCCESS(status) ? result : source;
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string asciiLowercased(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// A line break at an end also shields the blanks behind it: " a \n" becomes "a \n".
std::string trimWhitespace(std::string_view text)
{
    return trimBy(text, isHorizontalBlank);
}

std::string trimWhitespaceAndNewlines(std::string_view text)
{
    return trimBy(text, isBlankOrNewline);
}

std::string composedForm(const std::string& text)
{
    // Most names are ASCII; large folders then skip the round trip through
    // UTF-16.
    if (isAscii(text) || !isValidUtf8(text))
        return text;
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text;
    const auto composed = nfc->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
    if (U_FAILURE(status))
        return text;
    std::string key;
    composed.toUTF8String(key);
    return key;
}

bool unicodeEquals(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    // Only when both are ASCII: a single non-ASCII character such as the
    // Kelvin sign decomposes to an ASCII letter.
    if (isAscii(a) && isAscii(b))
        return false;
    // The bytes are known to differ by now, so one invalid side is enough to say no.
    if (!isValidUtf8(a) || !isValidUtf8(b))
        return false;
    return decomposed(a) == decomposed(b);
}

std::string bidiIsolated(std::string_view text)
{
    // The marks become part of the string, so the result suits sentences but no longer matches the
    // name in a lookup.
    return "\u2068" + std::string(text) + "\u2069";
}

} // namespace mirabo
