/*
 * Writes and reads JSON text for JSONValue and implements its accessors and equality. Writing
 * recurses through a value and appends to one string. Reading is recursive descent over a single
 * cursor: each read method leaves the cursor just after what it took, and the first failure
 * travels up as an empty optional, so a document is read whole or not at all. Strings that are not
 * valid UTF-8 survive the round trip because appendEscaped and readString agree on an escape for
 * single bytes; a change to one needs the same change in the other.
 */
#include "model/JSONValue.h"

#include "model/Text.h"

#include <charconv>
#include <cmath>
#include <unicode/utf8.h>

#include <optional>

namespace mirabo {
namespace {

// Far beyond any parameter object or undo record, and low enough that the
// recursive reader below can never exhaust the stack.
constexpr int maxParseDepth = 256;

void appendHexEscape(std::string& out, unsigned value)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(hex[(value >> shift) & 0x0F]);
}

// Linux file names are bytes, and an undo record must bring back exactly the
// name it moved. A byte that is not part of valid UTF-8 is written as a lone
// low surrogate escape, \udc80 to \udcff, which no valid text can produce;
// the reader below turns it back into that byte.
void appendEscaped(std::string& out, const std::string& text)
{
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        // Moves i past one character and makes c negative when the bytes there are not well
        // formed.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            appendHexEscape(out, 0xDC00u | bytes[start]);
            i = start + 1;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Other control characters have no short escape. The rest, non-ASCII included, is
            // copied as its original bytes.
            if (c < 0x20)
                appendHexEscape(out, static_cast<unsigned>(c));
            else
                out.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
        }
    }
    out.push_back('"');
}

void write(std::string& out, const JSONValue& value)
{
    // Each case may dereference its accessor unchecked, because the type has just been
    // established.
    switch (value.type()) {
    case JSONValue::Type::boolean:
        out += *value.boolValue() ? "true" : "false";
        break;
    case JSONValue::Type::number: {
        const double number = *value.numberPayload();
        // to_chars would print "inf" or "nan", which JSON does not have and the reader would
        // refuse.
        if (!std::isfinite(number))
            throw JSONEncodingError("A number that is not finite cannot be written as JSON");
        char buffer[32];
        // Shortest text that reads back as the same double.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        // to_chars adds no terminator, so the end comes from result.ptr. 3.0 is written as "3" and
        // 100000.0 as "1e+05", both of which readNumber accepts.
        out.append(buffer, result.ptr);
        break;
    }
    case JSONValue::Type::string:
        appendEscaped(out, *value.stringValue());
        break;
    case JSONValue::Type::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : *value.arrayValue()) {
            if (!first)
                out.push_back(',');
            first = false;
            write(out, element);
        }
        out.push_back(']');
        break;
    }
    case JSONValue::Type::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : *value.objectPayload()) {
            if (!first)
                out.push_back(',');
            first = false;
            // Keys take the same escaping as values, so a key with raw bytes is kept too.
            appendEscaped(out, key);
            out.push_back(':');
            write(out, member);
        }
        out.push_back('}');
        break;
    }
    case JSONValue::Type::null:
        out += "null";
        break;
    }
}

// A strict reader of standard JSON (no comments, no trailing commas, no
// unquoted keys, white space only around values). It is ours rather than a
// library's because it must read the byte escapes written above, which
// general-purpose readers reject as lone surrogates.
class Reader {
public:
    // Holds a view, not a copy: the text must outlive the reader. The cursor is not rewound, so
    // one reader serves one document.
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    std::optional<JSONValue> document()
    {
        auto value = readValue(0);
        skipSpace();
        // Only white space may follow the value; "1 2" is refused although its first number is
        // well formed.
        if (!value || m_at != m_text.size())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace()
    {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_at;
        }
    }

    bool consume(std::string_view literal)
    {
        // The cursor moves only on a match, so callers can try one literal after another. It may
        // stand at the end of the text, where the comparison simply fails, but must not pass it.
        if (m_text.substr(m_at, literal.size()) != literal)
            return false;
        m_at += literal.size();
        return true;
    }

    std::optional<JSONValue> readValue(int depth)
    {
        // The outermost value has depth 0, so a number inside 256 nested arrays is still read and
        // one inside 257 is not.
        if (depth > maxParseDepth)
            return std::nullopt;
        skipSpace();
        if (m_at >= m_text.size())
            return std::nullopt;
        switch (m_text[m_at]) {
        case 'n':
            // Only the literal itself is checked here. In "nullx" the "x" is left over, and the
            // caller refuses it because it is neither a separator nor a closing bracket.
            return consume("null") ? std::optional<JSONValue>(JSONValue()) : std::nullopt;
        case 't':
            return consume("true") ? std::optional<JSONValue>(JSONValue(true)) : std::nullopt;
        case 'f':
            return consume("false") ? std::optional<JSONValue>(JSONValue(false)) : std::nullopt;
        case '"': {
            auto text = readString();
            if (!text)
                return std::nullopt;
            return JSONValue(std::move(*text));
        }
        case '[':
            return readArray(depth);
        case '{':
            return readObject(depth);
        default:
            // Anything else must be a number; a stray character such as "]" fails there for want
            // of digits.
            return readNumber();
        }
    }

    std::optional<JSONValue> readArray(int depth)
    {
        ++m_at; // [
        JSONValue::Array array;
        skipSpace();
        // The empty array is settled before the loop, so inside it a comma must be followed by an
        // element and "[1,]" is refused.
        if (consume("]"))
            return JSONValue(std::move(array));
        while (true) {
            auto element = readValue(depth + 1);
            if (!element)
                return std::nullopt;
            array.push_back(std::move(*element));
            skipSpace();
            if (consume("]"))
                return JSONValue(std::move(array));
            if (!consume(","))
                return std::nullopt;
        }
    }

    std::optional<JSONValue> readObject(int depth)
    {
        ++m_at; // {
        JSONValue::Object object;
        skipSpace();
        if (consume("}"))
            return JSONValue(std::move(object));
        while (true) {
            skipSpace();
            // readString skips its first character without looking at it, so the quote has to be
            // checked here.
            if (m_at >= m_text.size() || m_text[m_at] != '"')
                return std::nullopt;
            auto key = readString();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (!consume(":"))
                return std::nullopt;
            auto member = readValue(depth + 1);
            if (!member)
                return std::nullopt;
            // A repeated key keeps its last value, as common readers do.
            object.insert_or_assign(std::move(*key), std::move(*member));
            skipSpace();
            if (consume("}"))
                return JSONValue(std::move(object));
            if (!consume(","))
                return std::nullopt;
        }
    }

    std::optional<JSONValue> readNumber()
    {
        // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
        const size_t begin = m_at;
        // Returns how many digits it passed, letting the callers below insist on at least one.
        const auto digits = [&] {
            const size_t from = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
                ++m_at;
            return m_at - from;
        };
        consume("-");
        // A leading zero stands alone. For "012" the number ends after "0", and the digits left
        // over make the caller refuse the text.
        if (consume("0")) {
        } else if (digits() == 0) {
            return std::nullopt;
        }
        // Digits are read only once a point has been taken, so "1" passes and "1." does not.
        if (consume(".") && digits() == 0)
            return std::nullopt;
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            // Takes at most one sign: the minus is tried only when there was no plus.
            if (!consume("+"))
                consume("-");
            if (digits() == 0)
                return std::nullopt;
        }
        double value = 0;
        const auto* first = m_text.data() + begin;
        // Runs after the grammar check because from_chars alone would also accept "inf" and "nan".
        // It ignores the locale, so the decimal point is always a dot.
        const auto result = std::from_chars(first, m_text.data() + m_at, value);
        // A number too large for a double, such as 1e400, fails the document rather than becoming
        // infinity.
        if (result.ec == std::errc::result_out_of_range)
            return std::nullopt;
        if (result.ec != std::errc() || result.ptr != m_text.data() + m_at)
            return std::nullopt;
        return JSONValue(value);
    }

    std::optional<unsigned> readHex4()
    {
        // Fewer than four characters left means a cut-off escape. The cursor moves only after all
        // four digits have proved valid.
        if (m_at + 4 > m_text.size())
            return std::nullopt;
        unsigned value = 0;
        for (size_t i = 0; i < 4; ++i) {
            const char c = m_text[m_at + i];
            // Each digit shifts the earlier ones up by four bits: "00e9" builds 0, 0, 0xE and then
            // 0xE9.
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        m_at += 4;
        return value;
    }

    static void appendUtf8(std::string& out, UChar32 c)
    {
        char buffer[4];
        int32_t length = 0;
        UBool failed = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, c, failed);
        // Surrogates never get here, so every code point fits in four bytes.
        (void)failed;
        out.append(buffer, static_cast<size_t>(length));
    }

    // Expects the cursor on the opening quote and leaves it after the closing one. Serves both
    // string values and object keys.
    std::optional<std::string> readString()
    {
        ++m_at; // opening quote
        std::string out;
        while (true) {
            if (m_at >= m_text.size())
                return std::nullopt;
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return out;
            }
            // JSON requires control characters inside a string to be escaped, so a raw line break
            // or tab ends the reading.
            if (c < 0x20)
                return std::nullopt;
            if (c != '\\') {
                // Raw text must be valid UTF-8; copy one whole character.
                const auto* bytes = reinterpret_cast<const uint8_t*>(m_text.data());
                auto i = static_cast<int32_t>(m_at);
                UChar32 decoded;
                U8_NEXT(bytes, i, static_cast<int32_t>(m_text.size()), decoded);
                if (decoded < 0)
                    return std::nullopt;
                // The original bytes are copied rather than encoded again, so the text is kept
                // byte for byte, with no normalisation.
                out.append(m_text.substr(m_at, static_cast<size_t>(i) - m_at));
                m_at = static_cast<size_t>(i);
                continue;
            }
            ++m_at;
            if (m_at >= m_text.size())
                return std::nullopt;
            // Steps past the escape letter before the switch, so readHex4 begins at the first
            // digit.
            const char escape = m_text[m_at++];
            switch (escape) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                const auto unit = readHex4();
                if (!unit)
                    return std::nullopt;
                if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                    if (!consume("\\u"))
                        return std::nullopt;
                    const auto low = readHex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return std::nullopt;
                    appendUtf8(out, static_cast<UChar32>(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00)));
                } else if (*unit >= 0xDC80 && *unit <= 0xDCFF) {
                    out.push_back(static_cast<char>(*unit & 0xFF)); // a raw byte, see appendEscaped
                } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
                    return std::nullopt;
                } else {
                    appendUtf8(out, static_cast<UChar32>(*unit));
                }
                break;
            }
            default:
                return std::nullopt;
            }
        }
    }

    std::string_view m_text;
    size_t m_at = 0;
};

} // namespace

JSONValue JSONValue::stringArray(const std::vector<std::string>& texts)
{
    Array array;
    array.reserve(texts.size());
    for (const auto& text : texts)
        array.emplace_back(text);
    return JSONValue(std::move(array));
}

const JSONValue* JSONValue::operator[](std::string_view key) const
{
    const auto* object = objectPayload();
    if (!object)
        return nullptr;
    // A missing key and a value that is no object both give a null pointer, while a member holding
    // JSON null gives a pointer to that value. The pointer leads into this object and is good only
    // while the member stays in place.
    const auto found = object->find(std::string(key));
    return found == object->end() ? nullptr : &found->second;
}

std::optional<std::string> JSONValue::stringValue() const
{
    // No conversion between types: a number or boolean yields none, not its text. The string is
    // returned as a copy, unlike arrays and objects, which are lent by pointer.
    if (const auto* text = std::get_if<std::string>(&m_value))
        return *text;
    return std::nullopt;
}

const JSONValue::Array* JSONValue::arrayValue() const
{
    // Null for any other type; the array remains owned by this value.
    return std::get_if<Array>(&m_value);
}

std::optional<bool> JSONValue::boolValue() const
{
    if (const auto* flag = std::get_if<bool>(&m_value))
        return *flag;
    return std::nullopt;
}

const std::optional<double> JSONValue::numberPayload() const
{
    if (const auto* number = std::get_if<double>(&m_value))
        return *number;
    return std::nullopt;
}

const JSONValue::Object* JSONValue::objectPayload() const
{
    return std::get_if<Object>(&m_value);
}

std::string JSONValue::jsonString() const
{
    std::string out;
    // A number that is not finite, however deep inside, throws out of here, and the partly written
    // text is dropped.
    write(out, *this);
    return out;
}

JSONValue JSONValue::parse(std::string_view text)
{
    // Text that cannot be read and the text "null" both come back as null; callers that must tell
    // them apart use parseDocument.
    return parseDocument(text).value_or(JSONValue());
}

std::optional<JSONValue> JSONValue::parseDocument(std::string_view text)
{
    return Reader(text).document();
}

bool operator==(const JSONValue& a, const JSONValue& b)
{
    // Values of different types are never equal, so the number 1 does not match the string "1" or
    // true.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case JSONValue::Type::boolean:
        return *a.boolValue() == *b.boolValue();
    case JSONValue::Type::number:
        // Plain double comparison: 0 equals -0, and a NaN does not equal itself.
        return *a.numberPayload() == *b.numberPayload();
    case JSONValue::Type::string:
        // Strings go through unicodeEquals instead of a comparison of their bytes.
        return unicodeEquals(*a.stringValue(), *b.stringValue());
    case JSONValue::Type::array:
        return *a.arrayValue() == *b.arrayValue();
    case JSONValue::Type::object: {
        const auto& left = *a.objectPayload();
        const auto& right = *b.objectPayload();
        if (left.size() != right.size())
            return false;
        // With equal sizes, finding each left key on the right with an equal value is enough; no
        // second pass for extra keys on the right is needed, and member order plays no part.
        for (const auto& [key, value] : left) {
            const auto found = right.find(key);
            if (found == right.end() || !(found->second == value))
                return false;
        }
        return true;
    }
    case JSONValue::Type::null:
        return true;
    }
    return false;
}

} // namespace mirabo
