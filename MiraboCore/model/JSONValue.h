#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirabo {

// Thrown when a value has no faithful JSON text: a number that is not finite.
// Writing "null" in its place would silently drop a user's rule or undo
// record.
class JSONEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one type for free-form structured data: action parameters and undo
// records. Numbers are always doubles; object members have no order.
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;
    enum class Type { boolean, number, string, array, object, null };

    JSONValue() = default; // the null value
    JSONValue(std::nullptr_t) { }
    JSONValue(bool value)
        : m_value(value)
    {
    }
    JSONValue(double value)
        : m_value(value)
    {
    }
    JSONValue(int value)
        : m_value(static_cast<double>(value))
    {
    }
    JSONValue(std::string value)
        : m_value(std::move(value))
    {
    }
    JSONValue(std::string_view value)
        : m_value(std::string(value))
    {
    }
    JSONValue(const char* value)
        : m_value(std::string(value))
    {
    }
    JSONValue(Array value)
        : m_value(std::move(value))
    {
    }
    JSONValue(Object value)
        : m_value(std::move(value))
    {
    }

    static JSONValue stringArray(const std::vector<std::string>& texts);

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isNull() const { return type() == Type::null; }

    // The member under `key` when this is an object holding it; else null.
    const JSONValue* operator[](std::string_view key) const;

    // Strict accessors: nothing is converted, so the number 1 is no Boolean
    // and the Boolean true is no text.
    std::optional<std::string> stringValue() const;
    const Array* arrayValue() const;
    std::optional<bool> boolValue() const;

    // For the few readers that match on the case themselves.
    const std::optional<double> numberPayload() const;
    const Object* objectPayload() const;
    // The text without a copy, for writers that encode it.
    const std::string* stringPayload() const { return std::get_if<std::string>(&m_value); }

    // Compact JSON text, with "/" escaped and non-ASCII written as UTF-8.
    // Bytes of text that are not valid UTF-8 (file names are bytes) are kept
    // as \udc80..\udcff escapes, which parse() turns back into those bytes.
    // Throws JSONEncodingError for a number that is not finite.
    std::string jsonString() const;

    // The value a JSON text holds; the null value for anything that is not
    // standard JSON (comments, trailing commas, empty text, nesting deeper
    // than any value we write).
    static JSONValue parse(std::string_view text);
    // The same, with none for text that is not standard JSON, for readers
    // that must tell a stored null from a value they could not read.
    static std::optional<JSONValue> parseDocument(std::string_view text);

    // Numbers by floating-point equality (NaN equals nothing), strings under
    // canonical equivalence, objects regardless of member order.
    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    std::variant<bool, double, std::string, Array, Object, std::nullptr_t> m_value { nullptr };
};

} // namespace mirabo
