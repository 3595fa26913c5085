#include "conditions/readers/XmlText.h"

#include "model/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <utility>

namespace mirabo::readers {
namespace {

std::string withoutComments(std::string_view xml)
{
    std::string out;
    out.reserve(xml.size());
    size_t at = 0;
    while (at < xml.size()) {
        const auto open = xml.find("<!--", at);
        if (open == std::string_view::npos)
            break;
        const auto close = xml.find("-->", open + 4);
        // An unclosed comment is no comment; the tag pass deals with it.
        if (close == std::string_view::npos)
            break;
        out.append(xml.substr(at, open - at));
        out += ' ';
        at = close + 3;
    }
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
        char decoded = '&';
        for (const auto& [name, value] : entities) {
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
    const auto text = withEntitiesDecoded(withoutTags(withoutComments(xml)));
    return trimWhitespaceAndNewlines(withWhitespaceCollapsed(text));
}

} // namespace mirabo::readers
