#include "conditions/readers/RtfText.h"

#include "conditions/readers/ReaderSupport.h"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirabo::readers {
namespace {

// Page headers and footers, left out of the text like the tables below.
constexpr std::array<std::string_view, 8> headersAndFooters { "header", "headerl", "headerr", "headerf", "footer",
    "footerl", "footerr", "footerf" };

// Destinations whose content is not document text, besides headers and
// footers.
constexpr std::array<std::string_view, 20> skippedDestinations {
    "fonttbl",
    "colortbl",
    "stylesheet",
    "info",
    "pict",
    "object",
    "fldinst",
    "themedata",
    "colorschememapping",
    "datastore",
    "latentstyles",
    "listtable",
    "listoverridetable",
    "rsidtbl",
    "generator",
    "xmlnstbl",
    "filetbl",
    "revtbl",
    "bkmkstart",
    "bkmkend",
};

// Destinations that stand apart from the text around them, besides headers
// and footers: their end (and, for those whose text is kept, their start)
// separates words, so that a footnote's "Foot note" and the body's "Body"
// stay two words. Bookmarks are not among them: they may sit inside a word.
constexpr std::array<std::string_view, 5> separateDestinations { "footnote", "annotation", "pict", "object", "info" };

template <size_t N> bool isAmong(const std::array<std::string_view, N>& words, std::string_view word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The code page of a font's \fcharsetN, by the table word processors use.
// None for the default (1) and symbol (2) charsets and for unknown ones.
std::optional<int> charsetCodePage(long charset)
{
    static constexpr std::array<std::pair<long, int>, 31> table { {
        { 0, 1252 },
        { 77, 10000 },
        { 78, 10001 },
        { 79, 10003 },
        { 80, 10008 },
        { 81, 10002 },
        { 83, 10005 },
        { 84, 10004 },
        { 85, 10006 },
        { 86, 10081 },
        { 87, 10021 },
        { 88, 10029 },
        { 89, 10007 },
        { 128, 932 },
        { 129, 949 },
        { 130, 1361 },
        { 134, 936 },
        { 136, 950 },
        { 161, 1253 },
        { 162, 1254 },
        { 163, 1258 },
        { 177, 1255 },
        { 178, 1256 },
        { 186, 1257 },
        { 204, 1251 },
        { 222, 874 },
        { 238, 1250 },
        { 254, 437 },
        { 255, 850 },
        { 75, 20866 },
        { 76, 21866 },
    } };
    for (const auto& [number, codePage] : table) {
        if (number == charset)
            return codePage;
    }
    return std::nullopt;
}

// The name ICU knows a Windows or Mac code page by. Mac code pages without a
// converter of their own take the nearest one ICU has.
std::string converterName(int codePage)
{
    switch (codePage) {
    case 10000:
        return "macintosh";
    case 10001:
        return "Shift_JIS";
    case 10002:
        return "Big5";
    case 10003:
        return "EUC-KR";
    case 10006:
        return "x-mac-greek";
    case 10007:
        return "x-mac-cyrillic";
    case 10008:
        return "GB2312";
    case 10029:
        return "x-mac-centraleurroman";
    case 10081:
        return "x-mac-turkish";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 65001:
        return "UTF-8";
    default:
        break;
    }
    if (codePage >= 28591 && codePage <= 28606)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    if (codePage >= 437 && codePage <= 869)
        return "ibm-" + std::to_string(codePage);
    return "windows-" + std::to_string(codePage);
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Turns the bytes of \'hh escapes into UTF-8 in the code page of the current
// font or, without one, the document's; consecutive escapes are decoded
// together so that double-byte code pages (Shift-JIS, GBK) come out whole.
// The caller flushes before the code page changes.
class AnsiDecoder {
public:
    void setCodePage(int codePage) { m_codePage = codePage; }
    int codePage() const { return m_codePage; }

    void push(char byte) { m_pending += byte; }

    void flushInto(std::string& out)
    {
        if (m_pending.empty())
            return;
        UConverter* converter = converterFor(m_codePage);
        if (!converter)
            converter = converterFor(1252);
        if (!converter) {
            for (const char c : m_pending)
                appendUtf8(out, static_cast<uint8_t>(c));
        } else {
            std::vector<UChar> units(m_pending.size() * 2 + 2);
            UErrorCode status = U_ZERO_ERROR;
            const auto length = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()),
                m_pending.data(), static_cast<int32_t>(m_pending.size()), &status);
            if (U_SUCCESS(status)) {
                for (int32_t i = 0; i < length;) {
                    UChar32 c;
                    U16_NEXT(units.data(), i, length, c);
                    appendUtf8(out, c);
                }
            }
        }
        m_pending.clear();
    }

private:
    UConverter* converterFor(int codePage)
    {
        const auto found = m_converters.find(codePage);
        if (found != m_converters.end())
            return found->second.get();
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(converterName(codePage).c_str(), &status));
        if (U_FAILURE(status))
            converter.reset();
        // A code page ICU lacks is remembered as such, not asked for again.
        return m_converters.emplace(codePage, std::move(converter)).first->second.get();
    }

    std::map<int, std::unique_ptr<UConverter, ConverterCloser>> m_converters;
    int m_codePage = 1252;
    std::string m_pending;
};

struct GroupState {
    bool skipped = false;
    int unicodeSkip = 1;
    bool inFontTable = false;
    // The font whose code page decodes \'hh; none: the document's code page.
    std::optional<long> font;
    // The group is a destination that separates words (separateDestinations).
    bool separates = false;
};

class RtfParser {
public:
    explicit RtfParser(std::string_view rtf)
        : m_rtf(rtf)
    {
    }

    std::string parse()
    {
        std::vector<GroupState> stack { GroupState {} };
        int fallbackToSkip = 0;
        bool groupJustOpened = false;
        while (m_at < m_rtf.size()) {
            const char c = m_rtf[m_at];
            if (c == '{') {
                ++m_at;
                // Nesting beyond any real document shares its parent's
                // state, so that a file of braces cannot grow the stack.
                if (stack.size() >= maxDepth) {
                    ++m_excessDepth;
                } else {
                    stack.push_back(stack.back());
                    stack.back().separates = false;
                }
                groupJustOpened = true;
                fallbackToSkip = 0;
                continue;
            }
            if (c == '}') {
                ++m_at;
                flush();
                if (m_excessDepth > 0) {
                    --m_excessDepth;
                } else if (stack.size() > 1) {
                    if (stack.back().separates)
                        separateWords();
                    stack.pop_back();
                }
                groupJustOpened = false;
                fallbackToSkip = 0;
                continue;
            }
            const bool atGroupStart = groupJustOpened;
            groupJustOpened = false;
            auto& group = stack.back();
            if (c == '\\') {
                controlSymbolOrWord(group, atGroupStart, fallbackToSkip);
                continue;
            }
            ++m_at;
            // Line breaks in the source are formatting, not text.
            if (c == '\r' || c == '\n')
                continue;
            if (fallbackToSkip > 0) {
                --fallbackToSkip;
                continue;
            }
            if (!group.skipped) {
                flush();
                m_text += c;
            }
        }
        flush();
        return m_text;
    }

private:
    void flush() { m_ansi.flushInto(m_text); }

    void separateWords()
    {
        if (!m_text.empty() && m_text.back() != ' ' && m_text.back() != '\n' && m_text.back() != '\t')
            m_text += ' ';
    }

    // The code page of the group's font (its \cpg, else its \fcharset), or
    // the document's.
    int codePageOf(const GroupState& group) const
    {
        const auto font = group.font ? group.font : m_defaultFont;
        if (font) {
            if (const auto found = m_fontCodePages.find(*font); found != m_fontCodePages.end())
                return found->second;
            if (const auto found = m_fontCharsetCodePages.find(*font); found != m_fontCharsetCodePages.end())
                return found->second;
        }
        return m_documentCodePage;
    }

    void emit(GroupState& group, std::string_view text)
    {
        if (group.skipped)
            return;
        flush();
        m_text += text;
    }

    void controlSymbolOrWord(GroupState& group, bool atGroupStart, int& fallbackToSkip)
    {
        ++m_at; // the backslash
        if (m_at >= m_rtf.size())
            return;
        const char symbol = m_rtf[m_at];
        if (!std::isalpha(static_cast<unsigned char>(symbol))) {
            ++m_at;
            controlSymbol(group, symbol, fallbackToSkip);
            return;
        }
        const size_t wordStart = m_at;
        while (m_at < m_rtf.size() && std::isalpha(static_cast<unsigned char>(m_rtf[m_at])))
            ++m_at;
        const std::string_view word = m_rtf.substr(wordStart, m_at - wordStart);
        std::optional<long> parameter;
        const size_t numberStart = m_at;
        if (m_at < m_rtf.size() && (m_rtf[m_at] == '-' || std::isdigit(static_cast<unsigned char>(m_rtf[m_at])))) {
            ++m_at;
            while (
                m_at < m_rtf.size() && std::isdigit(static_cast<unsigned char>(m_rtf[m_at])) && m_at - numberStart < 11)
                ++m_at;
            try {
                parameter = std::stol(std::string(m_rtf.substr(numberStart, m_at - numberStart)));
            } catch (const std::exception&) {
                parameter = 0;
            }
        }
        // One space after a control word belongs to it.
        if (m_at < m_rtf.size() && m_rtf[m_at] == ' ')
            ++m_at;

        // A character counted as the fallback of \uN is skipped; another
        // control word ends nothing but takes one of those characters too.
        if (fallbackToSkip > 0 && word != "u") {
            --fallbackToSkip;
            return;
        }
        controlWord(group, word, parameter, atGroupStart, fallbackToSkip);
    }

    void controlSymbol(GroupState& group, char symbol, int& fallbackToSkip)
    {
        switch (symbol) {
        case '\'': {
            const auto hex = m_rtf.substr(m_at, 2);
            if (hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex[0]))
                && std::isxdigit(static_cast<unsigned char>(hex[1]))) {
                m_at += 2;
                if (fallbackToSkip > 0) {
                    --fallbackToSkip;
                    return;
                }
                if (!group.skipped) {
                    const int codePage = codePageOf(group);
                    if (codePage != m_ansi.codePage()) {
                        flush();
                        m_ansi.setCodePage(codePage);
                    }
                    m_ansi.push(static_cast<char>(std::stoi(std::string(hex), nullptr, 16)));
                }
            }
            return;
        }
        case '*':
            // An ignorable destination: unknown to us, so left out.
            group.skipped = true;
            return;
        case '~':
            emit(group, "\u00A0");
            return;
        case '_':
            emit(group, "\u2011");
            return;
        case '-':
            return; // optional hyphen
        case '\n':
        case '\r':
            emit(group, "\n");
            return;
        case '\\':
        case '{':
        case '}':
            emit(group, std::string_view(&symbol, 1));
            return;
        default:
            return;
        }
    }

    void controlWord(
        GroupState& group, std::string_view word, std::optional<long> parameter, bool atGroupStart, int& fallbackToSkip)
    {
        const bool headerOrFooter = isAmong(headersAndFooters, word);
        if (atGroupStart && (headerOrFooter || isAmong(separateDestinations, word))) {
            group.separates = true;
            if (!group.skipped)
                separateWords();
        }
        if (atGroupStart && (headerOrFooter || isAmong(skippedDestinations, word))) {
            group.skipped = true;
            group.inFontTable = word == "fonttbl";
            return;
        }
        if (group.inFontTable) {
            // Font definitions: \fN starts one, \fcharsetN and \cpgN say how
            // its bytes are encoded.
            if (word == "f" && parameter)
                m_fontBeingDefined = *parameter;
            else if (word == "fcharset" && parameter && m_fontBeingDefined) {
                if (const auto codePage = charsetCodePage(*parameter))
                    m_fontCharsetCodePages[*m_fontBeingDefined] = *codePage;
            } else if (word == "cpg" && parameter && m_fontBeingDefined && *parameter > 0)
                m_fontCodePages[*m_fontBeingDefined] = static_cast<int>(*parameter);
            return;
        }
        if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
            emit(group, "\n");
        } else if (word == "tab" || word == "cell") {
            emit(group, "\t");
        } else if (word == "bin" && parameter) {
            // Raw binary data of that many bytes, never text.
            m_at += std::min<size_t>(static_cast<size_t>(std::max(0L, *parameter)), m_rtf.size() - m_at);
        } else if (word == "ansicpg" && parameter) {
            m_documentCodePage = static_cast<int>(*parameter);
        } else if (word == "f" && parameter) {
            group.font = *parameter;
        } else if (word == "plain") {
            group.font.reset();
        } else if (word == "deff" && parameter) {
            m_defaultFont = *parameter;
        } else if (word == "uc" && parameter) {
            group.unicodeSkip = static_cast<int>(std::max(0L, *parameter));
        } else if (word == "u" && parameter) {
            long value = *parameter;
            if (value < 0)
                value += 65536;
            if (!group.skipped) {
                flush();
                appendCodeUnit(static_cast<uint32_t>(value));
            }
            fallbackToSkip = group.unicodeSkip;
        } else if (word == "emdash") {
            emit(group, "\u2014");
        } else if (word == "endash") {
            emit(group, "\u2013");
        } else if (word == "bullet") {
            emit(group, "\u2022");
        } else if (word == "lquote") {
            emit(group, "\u2018");
        } else if (word == "rquote") {
            emit(group, "\u2019");
        } else if (word == "ldblquote") {
            emit(group, "\u201C");
        } else if (word == "rdblquote") {
            emit(group, "\u201D");
        }
    }

    // \uN gives UTF-16 code units; a surrogate pair comes as two of them.
    void appendCodeUnit(uint32_t unit)
    {
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            m_highSurrogate = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF && m_highSurrogate) {
            appendUtf8(m_text, static_cast<UChar32>(0x10000 + ((m_highSurrogate - 0xD800) << 10) + (unit - 0xDC00)));
            m_highSurrogate = 0;
            return;
        }
        m_highSurrogate = 0;
        appendUtf8(m_text, static_cast<UChar32>(unit));
    }

    static constexpr size_t maxDepth = 1024;

    std::string_view m_rtf;
    size_t m_at = 0;
    size_t m_excessDepth = 0;
    std::string m_text;
    AnsiDecoder m_ansi;
    uint32_t m_highSurrogate = 0;
    int m_documentCodePage = 1252;
    std::optional<long> m_defaultFont;
    std::optional<long> m_fontBeingDefined;
    std::map<long, int> m_fontCodePages;
    std::map<long, int> m_fontCharsetCodePages;
};

} // namespace

std::optional<std::string> rtfText(std::string_view rtf)
{
    if (rtf.substr(0, 5) != "{\\rtf")
        return std::nullopt;
    return RtfParser(rtf).parse();
}

} // namespace mirabo::readers
