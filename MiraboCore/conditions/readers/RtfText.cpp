#include "conditions/readers/RtfText.h"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace mirabo::readers {
namespace {

// Destinations whose content is not document text.
constexpr std::array<std::string_view, 22> skippedDestinations {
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
    "header",
    "footer",
    "bkmkstart",
    "bkmkend",
};

void appendUtf8(std::string& out, UChar32 c)
{
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, c, error);
    if (!error)
        out.append(buffer, static_cast<size_t>(length));
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Turns the bytes of \'hh escapes into UTF-8 in the document's code page;
// consecutive escapes are decoded together so that double-byte code pages
// (Shift-JIS, GBK) come out whole.
class AnsiDecoder {
public:
    void setCodePage(int codePage)
    {
        UErrorCode status = U_ZERO_ERROR;
        const std::string name = codePage == 10000 ? "macintosh" : "windows-" + std::to_string(codePage);
        std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name.c_str(), &status));
        if (U_SUCCESS(status) && converter)
            m_converter = std::move(converter);
    }

    void push(char byte) { m_pending += byte; }

    void flushInto(std::string& out)
    {
        if (m_pending.empty())
            return;
        if (!m_converter)
            setCodePage(1252);
        if (!m_converter) {
            for (const char c : m_pending)
                appendUtf8(out, static_cast<uint8_t>(c));
        } else {
            std::vector<UChar> units(m_pending.size() * 2 + 2);
            UErrorCode status = U_ZERO_ERROR;
            const auto length = ucnv_toUChars(m_converter.get(), units.data(), static_cast<int32_t>(units.size()),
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
    std::unique_ptr<UConverter, ConverterCloser> m_converter;
    std::string m_pending;
};

struct GroupState {
    bool skipped = false;
    int unicodeSkip = 1;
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
                if (stack.size() >= maxDepth)
                    ++m_excessDepth;
                else
                    stack.push_back(stack.back());
                groupJustOpened = true;
                fallbackToSkip = 0;
                continue;
            }
            if (c == '}') {
                ++m_at;
                flush();
                if (m_excessDepth > 0)
                    --m_excessDepth;
                else if (stack.size() > 1)
                    stack.pop_back();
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
                if (!group.skipped)
                    m_ansi.push(static_cast<char>(std::stoi(std::string(hex), nullptr, 16)));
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
        if (atGroupStart) {
            for (const auto destination : skippedDestinations) {
                if (word == destination) {
                    group.skipped = true;
                    return;
                }
            }
        }
        if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
            emit(group, "\n");
        } else if (word == "tab" || word == "cell") {
            emit(group, "\t");
        } else if (word == "bin" && parameter) {
            // Raw binary data of that many bytes, never text.
            m_at += std::min<size_t>(static_cast<size_t>(std::max(0L, *parameter)), m_rtf.size() - m_at);
        } else if (word == "ansicpg" && parameter) {
            m_ansi.setCodePage(static_cast<int>(*parameter));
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
};

} // namespace

std::optional<std::string> rtfText(std::string_view rtf)
{
    if (rtf.substr(0, 5) != "{\\rtf")
        return std::nullopt;
    return RtfParser(rtf).parse();
}

} // namespace mirabo::readers
