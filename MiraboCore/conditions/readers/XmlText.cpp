/*
 * Reduces markup to its words in passes that each build a new string: comments, tags, references,
 * then white space. The order matters. Comments go first because they may contain ">", which the
 * tag pass would take for an end; references are decoded after the tags are gone, so "&lt;b&gt;"
 * survives as the text "<b>". Nothing is parsed as XML, so malformed markup yields text and not an
 * error.
 */
#include "conditions/readers/XmlText.h"

#include "conditions/readers/ReaderSupport.h"

#include "model/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <optional>
#include <utility>

namespace mirabo::readers {
namespace {

// Puts one space in place of each comment, so the words on either side stay apart: "a<!--x-->b"
// gives "a b".
std::string withoutComments(std::string_view xml)
{
    std::string out;
    out.reserve(xml.size());
    size_t at = 0;
    while (at < xml.size()) {
        const auto open = xml.find("<!--", at);
        if (open == std::string_view::npos)
            break;
        // Searching from open + 4 keeps the opening's own dashes from counting as the close, so
        // "<!-->" does not end a comment.
        const auto close = xml.find("-->", open + 4);
        // An unclosed comment is no comment; the tag pass deals with it.
        if (close == std::string_view::npos)
            break;
        out.append(xml.substr(at, open - at));
        out += ' ';
        at = close + 3;
    }
    // `at` still stands just after the last removed comment, so an unclosed one is kept as
    // written.
    out.append(xml.substr(at));
    return out;
}

// Every "<", at least one character other than ">", then ">".
std::string withoutTags(std::string_view xml)
{
    std::string out;
    out.reserve(xml.size());
    size_t at = 0;
    while (at < xml.size()) {
        const auto open = xml.find('<', at);
        if (open == std::string_view::npos)
            break;
        const auto close = xml.find('>', open + 1);
        if (close == std::string_view::npos)
            break;
        if (close == open + 1) {
            // "<>" is not a tag; the next "<" may start one.
            out.append(xml.substr(at, close - at));
            // The ">" is left for the next piece. "a<>b<i>" first adds "a<", then ">b" and the
            // space for the tag.
            at = close;
            continue;
        }
        out.append(xml.substr(at, open - at));
        out += ' ';
        at = close + 1;
    }
    out.append(xml.substr(at));
    return out;
}

// "&#233;" or "&#xE9;" at the start of `text`: the character and the
// reference's length. None for anything else, and for references to what
// is no character (0, surrogates, beyond U+10FFFF), which stay as written.
std::optional<std::pair<UChar32, size_t>> numericReference(std::string_view text)
{
    if (!text.starts_with("&#"))
        return std::nullopt;
    const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
    size_t at = hex ? 3 : 2;
    const size_t digitsStart = at;
    uint32_t value = 0;
    // Eight hex digits at most fill 32 bits, so value cannot wrap. With a ninth digit, `at` stops
    // on a digit and not on ";", and the reference is refused, leading zeros or not.
    while (at < text.size() && at - digitsStart < 8) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        ++at;
    }
    if (at == digitsStart || at >= text.size() || text[at] != ';')
        return std::nullopt;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    // For "&#xE9;" the digits start at 3, value becomes 14 * 16 + 9 = 233 and `at` stops on the
    // ";" at 5, so the length is 6.
    return std::pair { static_cast<UChar32>(value), at + 1 };
}

// Decoded characters go straight to `out` and the search resumes in the source behind the
// reference, so a decoded "&" cannot start another one.
std::string withEntitiesDecoded(std::string_view text)
{
    constexpr std::array<std::pair<std::string_view, char>, 5> entities { {
        { "&amp;", '&' },
        { "&lt;", '<' },
        { "&gt;", '>' },
        { "&quot;", '"' },
        { "&apos;", '\'' },
    } };
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const auto amp = text.find('&', at);
        if (amp == std::string_view::npos)
            break;
        out.append(text.substr(at, amp - at));
        at = amp + 1;
        if (const auto reference = numericReference(text.substr(amp))) {
            appendUtf8(out, static_cast<char32_t>(reference->first));
            at = amp + reference->second;
            continue;
        }
        // Stands when no name matches: only the "&" is consumed, and "&nbsp;" comes out unchanged
        // as its letters follow with the next piece.
        char decoded = '&';
        for (const auto& [name, value] : entities) {
            // substr stops at the end of the text, so a name cut short there, such as a final
            // "&am", simply does not match.
            if (text.substr(amp, name.size()) == name) {
                decoded = value;
                at = amp + name.size();
                break;
            }
        }
        out += decoded;
    }
    out.append(text.substr(at));
    return out;
}

// Runs of Unicode white space become one space. The text is valid UTF-8 by
// the time it gets here.
std::string withWhitespaceCollapsed(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    int32_t at = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (at < length) {
        const int32_t start = at;
        UChar32 c;
        U8_NEXT(text.data(), at, length, c);
        // U8_NEXT has moved `at` past the character and gives a negative value for ill-formed
        // bytes, which are copied like any other non-space.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (!inRun)
                out += ' ';
            inRun = true;
            continue;
        }
        inRun = false;
        out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
    }
    return out;
}

} // namespace

std::string strippedXmlText(std::string_view xml)
{
    return collapsedText(withEntitiesDecoded(withoutTags(withoutComments(xml))));
}

std::string collapsedText(std::string_view text)
{
    // Collapsing first turns other Unicode spaces at the ends, such as a no-break space, into a
    // plain space that the trim removes.
    return trimWhitespaceAndNewlines(withWhitespaceCollapsed(text));
}

} // namespace mirabo::readers
