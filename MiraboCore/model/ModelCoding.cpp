#include "model/ModelCoding.h"

#include <cmath>

namespace mirabo {
namespace {

// 2^53: beyond it a double skips integers, so an inode number up there would
// come back as a different file.
constexpr int64_t maxExactInteger = int64_t { 1 } << 53;

JSONValue integer(int64_t value, std::string_view key)
{
    if (value > maxExactInteger || value < -maxExactInteger)
        throw ModelCodingError("The value of \"" + std::string(key) + "\" is too large to write exactly");
    return JSONValue(static_cast<double>(value));
}

class Writer {
public:
    Writer& text(std::string_view key, const std::string& value)
    {
        m_object.insert_or_assign(std::string(key), JSONValue(value));
        return *this;
    }
    Writer& text(std::string_view key, const std::optional<std::string>& value)
    {
        if (value)
            text(key, *value);
        return *this;
    }
    Writer& flag(std::string_view key, bool value)
    {
        m_object.insert_or_assign(std::string(key), JSONValue(value));
        return *this;
    }
    Writer& number(std::string_view key, int64_t value)
    {
        m_object.insert_or_assign(std::string(key), integer(value, key));
        return *this;
    }
    Writer& number(std::string_view key, const std::optional<int64_t>& value)
    {
        if (value)
            number(key, *value);
        return *this;
    }
    template <typename E> Writer& raw(std::string_view key, E value) { return text(key, std::string(rawValue(value))); }
    Writer& json(std::string_view key, JSONValue value)
    {
        m_object.insert_or_assign(std::string(key), std::move(value));
        return *this;
    }
    JSONValue done() { return JSONValue(std::move(m_object)); }

private:
    JSONValue::Object m_object;
};

class Reader {
public:
    Reader(const JSONValue& value, std::string_view typeName)
        : m_object(value.objectPayload())
    {
        if (!m_object)
            throw ModelCodingError("The " + std::string(typeName) + " is not a JSON object");
    }

    std::string text(std::string_view key) const
    {
        auto value = required(key).stringValue();
        if (!value)
            throw wrongType(key, "text");
        return *value;
    }
    std::optional<std::string> optionalText(std::string_view key) const
    {
        return present(key) ? std::optional(text(key)) : std::nullopt;
    }
    bool flag(std::string_view key) const
    {
        const auto value = required(key).boolValue();
        if (!value)
            throw wrongType(key, "a Boolean");
        return *value;
    }
    int64_t number(std::string_view key) const
    {
        const auto value = required(key).numberPayload();
        // The range test is on doubles: 2^63 itself is a double but no int64.
        if (!value || std::trunc(*value) != *value || *value < -9223372036854775808.0
            || *value >= 9223372036854775808.0)
            throw wrongType(key, "an integer");
        return static_cast<int64_t>(*value);
    }
    std::optional<int64_t> optionalNumber(std::string_view key) const
    {
        return present(key) ? std::optional(number(key)) : std::nullopt;
    }
    template <typename E> E raw(std::string_view key) const
    {
        const auto stored = text(key);
        const auto value = fromRawValue<E>(stored);
        if (!value)
            throw ModelCodingError("\"" + stored + "\" is not a valid value for \"" + std::string(key) + "\"");
        return *value;
    }
    const JSONValue& json(std::string_view key) const { return required(key); }
    template <typename T> std::vector<T> list(std::string_view key, T (*read)(const JSONValue&)) const
    {
        const auto* elements = required(key).arrayValue();
        if (!elements)
            throw wrongType(key, "a list");
        std::vector<T> values;
        values.reserve(elements->size());
        for (const auto& element : *elements)
            values.push_back(read(element));
        return values;
    }

private:
    const JSONValue* find(std::string_view key) const
    {
        const auto found = m_object->find(std::string(key));
        return found == m_object->end() ? nullptr : &found->second;
    }
    // An explicit null stands for an absent optional, as it does for every
    // common JSON reader.
    bool present(std::string_view key) const
    {
        const auto* value = find(key);
        return value && !value->isNull();
    }
    const JSONValue& required(std::string_view key) const
    {
        const auto* value = find(key);
        if (!value)
            throw ModelCodingError("Missing key \"" + std::string(key) + "\"");
        return *value;
    }
    static ModelCodingError wrongType(std::string_view key, std::string_view expected)
    {
        return ModelCodingError("The value of \"" + std::string(key) + "\" is not " + std::string(expected));
    }

    const JSONValue::Object* m_object;
};

std::string readText(const JSONValue& value)
{
    if (auto text = value.stringValue())
        return *text;
    throw ModelCodingError("A list element is not text");
}

template <typename T> JSONValue::Array array(const std::vector<T>& values)
{
    JSONValue::Array elements;
    elements.reserve(values.size());
    for (const auto& value : values)
        elements.push_back(toJSON(value));
    return elements;
}

} // namespace

JSONValue toJSON(const WatchedFolder& folder)
{
    return Writer()
        .text("id", folder.id)
        .text("path", folder.path)
        .flag("enabled", folder.enabled)
        .number("priority", folder.priority)
        .text("createdAt", folder.createdAt)
        .done();
}

JSONValue toJSON(const Condition& condition)
{
    return Writer()
        .text("id", condition.id)
        .text("ruleId", condition.ruleId)
        .raw("kind", condition.kind)
        .raw("operator", condition.op)
        .text("value", condition.value)
        .done();
}

JSONValue toJSON(const Action& action)
{
    return Writer()
        .text("id", action.id)
        .text("ruleId", action.ruleId)
        .raw("kind", action.kind)
        .json("params", action.params)
        .number("position", action.position)
        .done();
}

JSONValue toJSON(const Rule& rule)
{
    return Writer()
        .text("id", rule.id)
        .text("folderId", rule.folderId)
        .text("name", rule.name)
        .flag("enabled", rule.enabled)
        .raw("conditionMatch", rule.conditionMatch)
        .number("recursionDepth", rule.recursionDepth)
        .json("conditions", array(rule.conditions))
        .json("actions", array(rule.actions))
        .number("priority", rule.priority)
        .text("createdAt", rule.createdAt)
        .json("unsupportedParts", JSONValue::stringArray(rule.unsupportedParts))
        .done();
}

JSONValue toJSON(const HistoryEntry& entry)
{
    return Writer()
        .text("id", entry.id)
        .text("batchId", entry.batchId)
        .text("ruleId", entry.ruleId)
        .text("ruleName", entry.ruleName)
        .raw("actionKind", entry.actionKind)
        .text("originalPath", entry.originalPath)
        .text("resultPath", entry.resultPath)
        .json("undo", entry.undo)
        .flag("reversible", entry.reversible)
        .raw("status", entry.status)
        .text("message", entry.message)
        .text("createdAt", entry.createdAt)
        .number("resultVolumeId", entry.resultVolumeId)
        .number("resultFileId", entry.resultFileId)
        .done();
}

JSONValue toJSON(const WatchedPathState& state)
{
    return Writer()
        .text("path", state.path)
        .number("volumeId", state.volumeId)
        .number("fileId", state.fileId)
        .text("fingerprint", state.fingerprint)
        .text("updatedAt", state.updatedAt)
        .done();
}

JSONValue toJSON(const RuleRunStats& stats)
{
    return Writer()
        .text("id", stats.id)
        .text("ruleName", stats.ruleName)
        .number("successCount", stats.successCount)
        .number("failedCount", stats.failedCount)
        .done();
}

template <> WatchedFolder fromJSON<WatchedFolder>(const JSONValue& value)
{
    const Reader in(value, "watched folder");
    return { in.text("id"), in.text("path"), in.flag("enabled"), in.number("priority"), in.text("createdAt") };
}

template <> Condition fromJSON<Condition>(const JSONValue& value)
{
    const Reader in(value, "condition");
    return { in.text("id"), in.text("ruleId"), in.raw<ConditionKind>("kind"), in.raw<Operator>("operator"),
        in.text("value") };
}

template <> Action fromJSON<Action>(const JSONValue& value)
{
    const Reader in(value, "action");
    return { in.text("id"), in.text("ruleId"), in.raw<ActionKind>("kind"), in.json("params"), in.number("position") };
}

template <> Rule fromJSON<Rule>(const JSONValue& value)
{
    const Reader in(value, "rule");
    Rule rule;
    rule.id = in.text("id");
    rule.folderId = in.text("folderId");
    rule.name = in.text("name");
    rule.enabled = in.flag("enabled");
    rule.conditionMatch = in.raw<ConditionMatch>("conditionMatch");
    rule.recursionDepth = in.optionalNumber("recursionDepth");
    rule.conditions = in.list<Condition>("conditions", fromJSON<Condition>);
    rule.actions = in.list<Action>("actions", fromJSON<Action>);
    rule.priority = in.number("priority");
    rule.createdAt = in.text("createdAt");
    rule.unsupportedParts = in.list<std::string>("unsupportedParts", readText);
    return rule;
}

template <> HistoryEntry fromJSON<HistoryEntry>(const JSONValue& value)
{
    const Reader in(value, "history entry");
    HistoryEntry entry;
    entry.id = in.text("id");
    entry.batchId = in.text("batchId");
    entry.ruleId = in.optionalText("ruleId");
    entry.ruleName = in.text("ruleName");
    entry.actionKind = in.raw<ActionKind>("actionKind");
    entry.originalPath = in.text("originalPath");
    entry.resultPath = in.text("resultPath");
    entry.undo = in.json("undo");
    entry.reversible = in.flag("reversible");
    entry.status = in.raw<HistoryStatus>("status");
    entry.message = in.optionalText("message");
    entry.createdAt = in.text("createdAt");
    entry.resultVolumeId = in.optionalNumber("resultVolumeId");
    entry.resultFileId = in.optionalNumber("resultFileId");
    return entry;
}

template <> WatchedPathState fromJSON<WatchedPathState>(const JSONValue& value)
{
    const Reader in(value, "watched path state");
    return { in.text("path"), in.optionalNumber("volumeId"), in.optionalNumber("fileId"),
        in.optionalText("fingerprint"), in.text("updatedAt") };
}

template <> RuleRunStats fromJSON<RuleRunStats>(const JSONValue& value)
{
    const Reader in(value, "rule run stats");
    return { in.text("id"), in.text("ruleName"), in.number("successCount"), in.number("failedCount") };
}

} // namespace mirabo
