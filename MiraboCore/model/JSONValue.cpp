#include "model/JSONValue.h"

#include "model/Text.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace mirabo {
namespace {

// Far beyond any parameter object or undo record, and low enough that the
// recursive conversion below can never exhaust the stack.
constexpr int maxParseDepth = 256;

void appendEscaped(std::string& out, const std::string& text)
{
    if (!isValidUtf8(text))
        throw JSONEncodingError("Text is not valid UTF-8 and cannot be written as JSON");
    out.push_back('"');
    for (const char c : text) {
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
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(hex[(c >> 4) & 0x0F]);
                out.push_back(hex[c & 0x0F]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

void write(std::string& out, const JSONValue& value)
{
    switch (value.type()) {
    case JSONValue::Type::boolean:
        out += *value.boolValue() ? "true" : "false";
        break;
    case JSONValue::Type::number: {
        const double number = *value.numberPayload();
        if (!std::isfinite(number))
            throw JSONEncodingError("A number that is not finite cannot be written as JSON");
        char buffer[32];
        // Shortest text that reads back as the same double.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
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

struct TooDeep {};

JSONValue convert(const nlohmann::json& json, int depth)
{
    if (depth > maxParseDepth)
        throw TooDeep{};
    switch (json.type()) {
    case nlohmann::json::value_t::null:
        return JSONValue();
    case nlohmann::json::value_t::boolean:
        return JSONValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return JSONValue(json.get<double>());
    case nlohmann::json::value_t::string:
        return JSONValue(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        JSONValue::Array array;
        array.reserve(json.size());
        for (const auto& element : json)
            array.push_back(convert(element, depth + 1));
        return JSONValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        JSONValue::Object object;
        for (const auto& [key, member] : json.items())
            object.insert_or_assign(key, convert(member, depth + 1));
        return JSONValue(std::move(object));
    }
    default:
        // binary and discarded values never come from text
        throw TooDeep{};
    }
}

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
    const auto found = object->find(std::string(key));
    return found == object->end() ? nullptr : &found->second;
}

std::optional<std::string> JSONValue::stringValue() const
{
    if (const auto* text = std::get_if<std::string>(&m_value))
        return *text;
    return std::nullopt;
}

const JSONValue::Array* JSONValue::arrayValue() const
{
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
    write(out, *this);
    return out;
}

JSONValue JSONValue::parse(std::string_view text)
{
    // Guard the depth before nlohmann builds anything, so a hostile text of a
    // million "[" costs no more than a scan.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxParseDepth)
                return JSONValue();
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }

    const auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                                            /*ignore_comments=*/false);
    if (json.is_discarded())
        return JSONValue();
    try {
        return convert(json, 0);
    } catch (const TooDeep&) {
        return JSONValue();
    }
}

bool operator==(const JSONValue& a, const JSONValue& b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case JSONValue::Type::boolean:
        return *a.boolValue() == *b.boolValue();
    case JSONValue::Type::number:
        return *a.numberPayload() == *b.numberPayload();
    case JSONValue::Type::string:
        return unicodeEquals(*a.stringValue(), *b.stringValue());
    case JSONValue::Type::array:
        return *a.arrayValue() == *b.arrayValue();
    case JSONValue::Type::object: {
        const auto& left = *a.objectPayload();
        const auto& right = *b.objectPayload();
        if (left.size() != right.size())
            return false;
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
