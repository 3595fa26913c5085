/*
 * Turns model values into keyed JSON objects and back by walking the one field list in
 * ModelFields.h with two interchangeable visitors. The public toJSON overloads run encode, where a
 * Writer gathers one member per present field and hands over the finished object; the fromJSON
 * specialisations run decode, where a Reader looks up the same keys and fills a fresh value. The
 * C++ type of each field picks the visitor overload, so a wrong field type shows up at compile
 * time and wrong data as a ModelCodingError. Lists of model values call back into toJSON and
 * fromJSON for each element, which gives every nested value its own Writer or Reader.
 */
#include "model/ModelCoding.h"

#include "model/ModelFields.h"

#include <cmath>
#include <type_traits>

namespace mirabo {
namespace {

using modelfields::fields;


// 2^53: beyond it a double skips integers, so an inode number up there would
// come back naming a different file.
constexpr int64_t maxExactInteger = int64_t { 1 } << 53;

// Builds the error but leaves the throw to the caller, so the compiler sees at each call site that
// control ends there.
ModelCodingError wrongType(std::string_view key, std::string_view expected)
{
    return ModelCodingError("The value of \"" + std::string(key) + "\" is not " + std::string(expected));
}

// Collects members for a single object. The overloads must cover each field type in the list, and
// the optional and enumeration ones forward to a simpler overload instead of storing anything
// themselves.
class Writer {
public:
    void operator()(std::string_view key, const std::string& value) { put(key, JSONValue(value)); }
    void operator()(std::string_view key, bool value) { put(key, JSONValue(value)); }
    void operator()(std::string_view key, int64_t value)
    {
        // The bound itself is accepted: 9007199254740992 is written, while 9007199254740993 would
        // round to that same double and is refused before the cast.
        if (value > maxExactInteger || value < -maxExactInteger)
            throw ModelCodingError("The value of \"" + std::string(key) + "\" is too large to write exactly");
        put(key, JSONValue(static_cast<double>(value)));
    }
    void operator()(std::string_view key, const JSONValue& value) { put(key, value); }
    template <typename E> void operator()(std::string_view key, E value) requires std::is_enum_v<E>
    {
        put(key, JSONValue(rawValue(value)));
    }
    template <typename T> void operator()(std::string_view key, const std::optional<T>& value)
    {
        // An absent optional adds no key at all. A present one goes through the overload for T, so
        // an optional integer still gets the range check.
        if (value)
            (*this)(key, *value);
    }
    template <typename T> void operator()(std::string_view key, const std::vector<T>& values)
    {
        // An empty list is still written, as an empty array, because the reader requires the key
        // of a list field to exist.
        JSONValue::Array elements;
        elements.reserve(values.size());
        for (const auto& value : values) {
            if constexpr (std::is_same_v<T, std::string>)
                elements.emplace_back(value);
            else
                elements.push_back(toJSON(value));
        }
        put(key, JSONValue(std::move(elements)));
    }

    // Moves the members out, so it is called once, after the last field.
    JSONValue done() { return JSONValue(std::move(m_object)); }

private:
    void put(std::string_view key, JSONValue value) { m_object.insert_or_assign(std::string(key), std::move(value)); }

    JSONValue::Object m_object;
};

// Looks up only the keys the field list asks for, so extra members in the object go unnoticed.
class Reader {
public:
    // Keeps a pointer into the given value rather than a copy; that value must outlive the reader.
    Reader(const JSONValue& value, std::string_view typeName)
        : m_object(value.objectPayload())
    {
        if (!m_object)
            throw ModelCodingError("The " + std::string(typeName) + " is not a JSON object");
    }

    void operator()(std::string_view key, std::string& out) const
    {
        auto value = required(key).stringValue();
        if (!value)
            throw wrongType(key, "text");
        out = std::move(*value);
    }
    void operator()(std::string_view key, bool& out) const
    {
        const auto value = required(key).boolValue();
        if (!value)
            throw wrongType(key, "a Boolean");
        out = *value;
    }
    // The reference parameter binds only to int64_t, so an integer field of another width does not
    // compile.
    void operator()(std::string_view key, int64_t& out) const
    {
        // 3.0 passes and 3.5 fails the trunc test. NaN fails it too, as it differs from itself,
        // and an infinity is caught by the bounds.
        const auto value = required(key).numberPayload();
        // The writer's bound: beyond 2^53 the number read may not be the one
        // that was meant, since neighbouring integers share one double.
        if (!value || std::trunc(*value) != *value || *value > static_cast<double>(maxExactInteger)
            || *value < -static_cast<double>(maxExactInteger))
            throw wrongType(key, "an integer");
        // The range check has to come first, since casting a double outside the int64_t range is
        // undefined behaviour.
        out = static_cast<int64_t>(*value);
    }
    // Here the key must exist, but a stored null is taken as the value itself.
    void operator()(std::string_view key, JSONValue& out) const { out = required(key); }
    template <typename E> void operator()(std::string_view key, E& out) const requires std::is_enum_v<E>
    {
        std::string stored;
        (*this)(key, stored);
        const auto value = fromRawValue<E>(stored);
        if (!value)
            throw ModelCodingError("\"" + stored + "\" is not a valid value for \"" + std::string(key) + "\"");
        out = *value;
    }
    // An explicit null stands for an absent optional, as it does for every
    // common JSON reader.
    template <typename T> void operator()(std::string_view key, std::optional<T>& out) const
    {
        const auto* value = find(key);
        if (!value || value->isNull()) {
            out.reset();
            return;
        }
        // Decoded into a local first, so out keeps its old content if the member has the wrong
        // type.
        T present {};
        (*this)(key, present);
        out = std::move(present);
    }
    template <typename T> void operator()(std::string_view key, std::vector<T>& out) const
    {
        const auto* elements = required(key).arrayValue();
        if (!elements)
            throw wrongType(key, "a list");
        // Cleared only once the member is known to be a list. A bad element later on throws with
        // out partly filled, which decode never returns.
        out.clear();
        out.reserve(elements->size());
        for (const auto& element : *elements) {
            if constexpr (std::is_same_v<T, std::string>) {
                auto text = element.stringValue();
                if (!text)
                    throw ModelCodingError("An element of \"" + std::string(key) + "\" is not text");
                out.push_back(std::move(*text));
            } else {
                out.push_back(fromJSON<T>(element));
            }
        }
    }

private:
    const JSONValue* find(std::string_view key) const
    {
        // The map compares std::string keys only, so the view has to be copied for the lookup.
        const auto found = m_object->find(std::string(key));
        return found == m_object->end() ? nullptr : &found->second;
    }
    const JSONValue& required(std::string_view key) const
    {
        const auto* value = find(key);
        if (!value)
            throw ModelCodingError("Missing key \"" + std::string(key) + "\"");
        return *value;
    }

    const JSONValue::Object* m_object;
};

// The value is const here, so the field list hands the writer const members.
template <typename T> JSONValue encode(const T& value)
{
    Writer writer;
    fields(writer, value);
    return writer.done();
}

// The first bad field throws out of the walk, so a caller gets a complete value or none.
template <typename T> T decode(const JSONValue& json, std::string_view typeName)
{
    const Reader reader(json, typeName);
    T value;
    fields(reader, value);
    return value;
}

} // namespace

// These overloads are the outside door to encode. A new model type needs one here, a fromJSON
// specialisation and a field list.
JSONValue toJSON(const WatchedFolder& folder)
{
    return encode(folder);
}

JSONValue toJSON(const Rule& rule)
{
    return encode(rule);
}

JSONValue toJSON(const Condition& condition)
{
    return encode(condition);
}

JSONValue toJSON(const Action& action)
{
    return encode(action);
}

JSONValue toJSON(const HistoryEntry& entry)
{
    return encode(entry);
}

JSONValue toJSON(const WatchedPathState& state)
{
    return encode(state);
}

JSONValue toJSON(const RuleRunStats& stats)
{
    return encode(stats);
}

// The name passed on appears only in the error for a non-object, as in "The watched folder is not
// a JSON object".
template <> WatchedFolder fromJSON<WatchedFolder>(const JSONValue& value)
{
    return decode<WatchedFolder>(value, "watched folder");
}

template <> Rule fromJSON<Rule>(const JSONValue& value)
{
    return decode<Rule>(value, "rule");
}

template <> Condition fromJSON<Condition>(const JSONValue& value)
{
    return decode<Condition>(value, "condition");
}

template <> Action fromJSON<Action>(const JSONValue& value)
{
    return decode<Action>(value, "action");
}

template <> HistoryEntry fromJSON<HistoryEntry>(const JSONValue& value)
{
    return decode<HistoryEntry>(value, "history entry");
}

template <> WatchedPathState fromJSON<WatchedPathState>(const JSONValue& value)
{
    return decode<WatchedPathState>(value, "watched path state");
}

template <> RuleRunStats fromJSON<RuleRunStats>(const JSONValue& value)
{
    return decode<RuleRunStats>(value, "rule run stats");
}

} // namespace mirabo
