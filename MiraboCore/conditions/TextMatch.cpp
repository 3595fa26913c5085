/*
 * Compares and parses text for conditions. The three match tests share one path: when both sides
 * are valid UTF-8 they are put in canonical decomposed form and compared as bytes, with a check
 * that the match does not stop before a combining mark; otherwise the raw bytes are compared. The
 * number helpers are strict and accept a text only as a whole.
 */
#include "conditions/TextMatch.h"

#include "model/Text.h"

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <charconv>
#include <limits>

namespace mirabo::textMatch {
namespace {

icu::UnicodeString toUnicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Extracted contents may be up to the text limit in size; most text is
// already decomposed (ASCII always is), so the check spares a copy through
// UTF-16 in the common case.
std::string decomposed(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    if (nfd->isNormalizedUTF8(piece, status) && U_SUCCESS(status))
        return std::string(text);
    // ICU functions return at once when handed a failed status, so an error from the check must be
    // cleared before normalizing.
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    nfd->normalizeUTF8(0, piece, sink, nullptr, status);
    return U_SUCCESS(status) ? out : std::string(text);
}

// Whether a match may end at byte `at` of a decomposed text: not when the
// next code point is a combining mark that belongs to the last character.
bool endsOnCharacterBoundary(std::string_view text, size_t at)
{
    if (at >= text.size())
        return true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto offset = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(bytes, offset, static_cast<int32_t>(text.size()), c);
    // A negative value means malformed bytes, which cannot extend a character. With "e" followed
    // by U+0301, a match ending at byte 1 is refused because the mark belongs to the "e".
    return c < 0 || !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

bool bothValid(std::string_view a, std::string_view b)
{
    return isValidUtf8(a) && isValidUtf8(b);
}

} // namespace

bool contains(std::string_view subject, std::string_view value)
{
    if (value.empty())
        return false;
    if (!bothValid(subject, value))
        return subject.find(value) != std::string_view::npos;
    const auto text = decomposed(subject);
    const auto needle = decomposed(value);
    // A refused hit does not settle the answer, so the search resumes one byte later. Looking for
    // "e" in a decomposed "ée" hits byte 0, which is refused, then byte 3, which ends the text and
    // is accepted.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        if (endsOnCharacterBoundary(text, at + needle.size()))
            return true;
    }
    return false;
}

bool hasPrefix(std::string_view subject, std::string_view value)
{
    if (value.empty())
        return true;
    if (!bothValid(subject, value))
        return subject.starts_with(value);
    const auto text = decomposed(subject);
    const auto needle = decomposed(value);
    return text.starts_with(needle) && endsOnCharacterBoundary(text, needle.size());
}

bool hasSuffix(std::string_view subject, std::string_view value)
{
    if (value.empty())
        return true;
    if (!bothValid(subject, value))
        return subject.ends_with(value);
    // No boundary check is needed, as the match ends where the text ends.
    return decomposed(subject).ends_with(decomposed(value));
}

std::string lowercased(std::string_view text)
{
    // Plain ASCII skips the trip through UTF-16, and invalid UTF-8 must skip it because the
    // conversion would replace the bad bytes.
    if (!isAscii(text) && isValidUtf8(text))
        return toUtf8(toUnicode(text).toLower(icu::Locale::getRoot()));
    return asciiLowercased(text);
}

size_t firstNonNumeric(std::string_view text, std::string_view alsoAllowed)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        // U8_NEXT advances i past the character, so its first byte is remembered for the return
        // value.
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // Only ASCII characters of alsoAllowed take effect, since the comparison is made on a
        // single byte.
        if (c >= 0 && c < 0x80 && alsoAllowed.find(static_cast<char>(c)) != std::string_view::npos)
            continue;
        if (c < 0)
            return static_cast<size_t>(start);
        const auto type = u_charType(c);
        if (type != U_DECIMAL_DIGIT_NUMBER && type != U_LETTER_NUMBER && type != U_OTHER_NUMBER)
            return static_cast<size_t>(start);
    }
    return text.size();
}

// The loop admits digits and one dot before from_chars sees the text, which keeps out forms it
// would accept, such as "-1", "1e5" or "inf". ".5" and "5." pass, while "." fails for want of a
// digit.
std::optional<double> readDecimal(std::string_view text)
{
    bool sawDigit = false;
    bool sawDot = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            sawDigit = true;
        } else if (c == '.' && !sawDot) {
            sawDot = true;
        } else {
            return std::nullopt;
        }
    }
    if (!sawDigit)
        return std::nullopt;
    // from_chars, unlike strtod, ignores the process locale's decimal mark.
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<double>::infinity();
    if (error != std::errc() || next != end)
        return std::nullopt;
    return value;
}

std::optional<int64_t> readInteger(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    // from_chars accepts a leading minus, so "-5" parses and is refused here, as is "-0". "12a"
    // stops before the end, and 9223372036854775808 is out of range; both give none.
    if (error != std::errc() || next != end || text.front() == '-')
        return std::nullopt;
    return value;
}

} // namespace mirabo::textMatch
