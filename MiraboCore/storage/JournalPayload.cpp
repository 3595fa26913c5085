/*
 * Turns one recorded item into a compact run of bytes and back, and reads items in the first
 * format's layout. Encoding and decoding pass the rows and then the states through the same model
 * field list, once with a writer and once with a reader, so that list alone fixes the byte order
 * of both. The two readers share a position and a failure flag that, once down, stays down: later
 * reads yield zero or empty values. Each decode therefore asks for the flag at its end, and
 * returns an item only if the payload was also used up exactly.
 */
#include "storage/JournalPayload.h"

#include "model/Enums.h"
#include "model/ModelFields.h"

#include <bit>
#include <cmath>

namespace mirabo::journalpayload {
namespace {

// Nesting deeper than any undo record that is written.
constexpr int maxJSONDepth = 64;

// Writes the fields of the model's field list in its order: texts and counts
// as their length in seven-bit groups, integers zigzagged the same way,
// enumerations as their stored raw value, optionals as a flag and the value.
class FieldWriter {
public:
    explicit FieldWriter(std::string& out)
        : m_out(out)
    {
    }

    // Low seven bits go first, and the top bit of a byte says that another follows. 300 becomes
    // the bytes AC 02: 300 & 7f is 2c, marked as AC, and 300 >> 7 leaves 2. Values below 128 take
    // one byte, zero included.
    void count(uint64_t value)
    {
        while (value >= 0x80) {
            m_out.push_back(static_cast<char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        m_out.push_back(static_cast<char>(value));
    }
    void text(std::string_view value)
    {
        count(value.size());
        m_out.append(value);
    }

    void operator()(std::string_view, const std::string& value) { text(value); }
    void operator()(std::string_view, bool value) { m_out.push_back(value ? 1 : 0); }
    void operator()(std::string_view, int64_t value)
    {
        // Zigzag keeps small negative numbers short: 3 is written as 6 and -3 as 5. The left shift
        // is made on the unsigned value, so the lowest int64_t does not overflow.
        count((static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
    }
    template <typename E> void operator()(std::string_view, E value) requires std::is_enum_v<E>
    {
        text(rawValue(value));
    }
    void operator()(std::string_view, const JSONValue& value) { json(value); }
    template <typename T> void operator()(std::string_view key, const std::optional<T>& value)
    {
        m_out.push_back(value ? 1 : 0);
        if (value)
            (*this)(key, *value);
    }

private:
    // A value is its type byte and then its content, with nothing after the byte for null. The
    // numbers behind JSONValue::Type are thus part of the file format: renumbering them would
    // change what existing records mean. A throw from a nested number leaves the bytes already
    // appended in m_out.
    void json(const JSONValue& value)
    {
        m_out.push_back(static_cast<char>(value.type()));
        switch (value.type()) {
        case JSONValue::Type::boolean:
            m_out.push_back(*value.boolValue() ? 1 : 0);
            break;
        case JSONValue::Type::number: {
            // The store keeps the value as JSON text, which has no such
            // number: the item is refused here, before it is in the journal,
            // rather than stop every later group from being stored.
            if (!std::isfinite(*value.numberPayload()))
                throw JSONEncodingError("A number that is not finite cannot be written as JSON");
            char bytes[8];
            // The double's own bits are stored, low word first, so it comes back exactly, with no
            // rounding through text.
            const auto bits = std::bit_cast<uint64_t>(*value.numberPayload());
            putU32(bytes, static_cast<uint32_t>(bits));
            putU32(bytes + 4, static_cast<uint32_t>(bits >> 32));
            m_out.append(bytes, sizeof bytes);
            break;
        }
        case JSONValue::Type::string:
            text(*value.stringPayload());
            break;
        case JSONValue::Type::array:
            count(value.arrayValue()->size());
            for (const auto& element : *value.arrayValue())
                json(element);
            break;
        case JSONValue::Type::object:
            count(value.objectPayload()->size());
            for (const auto& [key, member] : *value.objectPayload()) {
                text(key);
                json(member);
            }
            break;
        case JSONValue::Type::null:
            break;
        }
    }

    std::string& m_out;
};

// Reading through a record's bytes: reading past the end marks the record
// as damaged rather than reading outside it.
class Cursor {
public:
    explicit Cursor(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_bytes.size(); }

protected:
    bool has(size_t size)
    {
        // Compared by subtraction, since m_at + size could wrap round for a huge damaged length.
        // m_at never passes the end, so the difference cannot go below zero.
        if (m_ok && m_bytes.size() - m_at >= size)
            return true;
        m_ok = false;
        return false;
    }
    std::string text(size_t size)
    {
        if (!has(size))
            return {};
        std::string value(m_bytes.substr(m_at, size));
        m_at += size;
        return value;
    }

    // Only a view: the payload must outlive the reader. Texts are handed out as copies.
    std::string_view m_bytes;
    size_t m_at = 0;
    bool m_ok = true;
};

// The reverse of FieldWriter. A count larger than what is left or a flag
// that is neither 0 nor 1 marks the record as damaged too.
class FieldReader : public Cursor {
public:
    using Cursor::Cursor;

    // Takes at most ten bytes, at shifts 0 to 63, which is enough for 64 bits. Running out of
    // bytes, or a tenth byte that still announces another, marks the record as damaged and gives
    // 0.
    uint64_t count()
    {
        uint64_t value = 0;
        for (int shift = 0; shift < 64 && has(1); shift += 7) {
            const auto byte = static_cast<unsigned char>(m_bytes[m_at++]);
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        m_ok = false;
        return 0;
    }
    // A count of things that take at least a byte each.
    uint64_t boundedCount()
    {
        const auto value = count();
        // Checked before a caller sizes a container by it: with 5 bytes left, a count of 6 is
        // refused instead of allocated.
        if (value > m_bytes.size() - m_at)
            m_ok = false;
        return m_ok ? value : 0;
    }
    std::string text() { return Cursor::text(count()); }

    void operator()(std::string_view, std::string& value) { value = text(); }
    void operator()(std::string_view, bool& value) { value = flag(); }
    void operator()(std::string_view, int64_t& value)
    {
        const auto zigzag = count();
        // Undoes the zigzag: 5 gives 2 ^ -1, which is -3, and 6 gives 3 ^ 0, which is 3.
        value = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
    }
    template <typename E> void operator()(std::string_view, E& value) requires std::is_enum_v<E>
    {
        const auto stored = text();
        const auto known = fromRawValue<E>(stored);
        // A text this version does not know is no record it wrote.
        if (!known)
            m_ok = false;
        value = known.value_or(E {});
    }
    void operator()(std::string_view, JSONValue& value) { value = json(0); }
    template <typename T> void operator()(std::string_view key, std::optional<T>& value)
    {
        if (!flag()) {
            value.reset();
            return;
        }
        T present {};
        (*this)(key, present);
        value = std::move(present);
    }

private:
    bool flag()
    {
        if (!has(1))
            return false;
        const auto byte = m_bytes[m_at++];
        if (byte != 0 && byte != 1)
            m_ok = false;
        return byte == 1;
    }
    JSONValue json(int depth)
    {
        // The depth limit keeps damaged bytes that look like endlessly nested arrays from
        // exhausting the stack. The outermost value has depth 0, so depth 64 is still read and 65
        // is refused.
        if (!has(1) || depth > maxJSONDepth) {
            m_ok = false;
            return {};
        }
        const auto type = static_cast<JSONValue::Type>(m_bytes[m_at++]);
        switch (type) {
        case JSONValue::Type::boolean:
            return JSONValue(flag());
        case JSONValue::Type::number: {
            if (!has(8))
                return {};
            const auto low = getU32(m_bytes, m_at);
            const auto high = getU32(m_bytes, m_at + 4);
            m_at += 8;
            return JSONValue(std::bit_cast<double>(static_cast<uint64_t>(high) << 32 | low));
        }
        case JSONValue::Type::string:
            return JSONValue(text());
        case JSONValue::Type::array: {
            JSONValue::Array elements(boundedCount());
            // Needs no check of m_ok: after a failure each remaining call returns at once without
            // reading.
            for (auto& element : elements)
                element = json(depth + 1);
            return JSONValue(std::move(elements));
        }
        case JSONValue::Type::object: {
            JSONValue::Object members;
            const auto size = boundedCount();
            for (uint64_t i = 0; i < size && m_ok; ++i) {
                // Read in a statement of its own because the order in which arguments are
                // evaluated is not fixed, and the key's bytes come before its value's. A repeated
                // key keeps the last value.
                auto key = text();
                members.insert_or_assign(std::move(key), json(depth + 1));
            }
            return JSONValue(std::move(members));
        }
        case JSONValue::Type::null:
            return {};
        }
        // Reached only by a type byte that matches no case.
        m_ok = false;
        return {};
    }
};

// The first format wrote numbers at a fixed width and texts after their
// length as a 32-bit number.
class FirstFormatReader : public Cursor {
public:
    using Cursor::Cursor;

    uint32_t u32()
    {
        if (!has(4))
            return 0;
        const auto value = getU32(m_bytes, m_at);
        m_at += 4;
        return value;
    }
    int64_t i64()
    {
        // Two statements, so that the low word is surely read first: the words 5 and 1 give 2^32 +
        // 5.
        const uint64_t low = u32();
        const uint64_t high = u32();
        return static_cast<int64_t>(high << 32 | low);
    }
    std::string text() { return Cursor::text(u32()); }
    bool flag()
    {
        if (!has(1))
            return false;
        // Unlike FieldReader's flag, takes any byte other than 0 as true.
        return m_bytes[m_at++] != 0;
    }
    std::optional<std::string> optionalText() { return flag() ? std::optional(text()) : std::nullopt; }
    std::optional<int64_t> optionalInt() { return flag() ? std::optional(i64()) : std::nullopt; }
    uint32_t count()
    {
        const auto value = u32();
        // Every row or state takes at least 8 bytes even when its texts are empty (a state needs
        // 11), so 80 bytes left allow a count of 10 at most. Dividing avoids a product that could
        // overflow.
        if (m_ok && value > (m_bytes.size() - m_at) / 8)
            m_ok = false;
        return m_ok ? value : 0;
    }
};

} // namespace

void encode(const RecordedItem& item, std::string& out)
{
    FieldWriter fields(out);
    // Both counts are written even when zero, so an item with no rows and no states is two zero
    // bytes.
    fields.count(item.entries.size());
    for (const auto& entry : item.entries)
        modelfields::fields(fields, entry);
    fields.count(item.states.size());
    for (const auto& state : item.states)
        modelfields::fields(fields, state);
}

std::optional<RecordedItem> decode(std::string_view payload)
{
    FieldReader in(payload);
    RecordedItem item;
    item.entries.resize(in.boundedCount());
    // Runs on after damage, as the reader then only hands out empty values; the check below
    // discards the item.
    for (auto& entry : item.entries)
        modelfields::fields(in, entry);
    item.states.resize(in.boundedCount());
    for (auto& state : item.states)
        modelfields::fields(in, state);
    // Bytes left over count as damage too, so a payload with anything after its last state is
    // refused.
    if (!in.ok() || !in.atEnd())
        return std::nullopt;
    return item;
}

namespace first {

// The order of fields is spelled out here, apart from the model's field list, because files
// already written fix it: a change to that list must not reach this function.
std::optional<RecordedItem> decode(std::string_view payload)
{
    FirstFormatReader in(payload);
    RecordedItem item;
    const auto entryCount = in.count();
    for (uint32_t i = 0; i < entryCount && in.ok(); ++i) {
        HistoryEntry entry;
        entry.id = in.text();
        entry.batchId = in.text();
        entry.ruleId = in.optionalText();
        entry.ruleName = in.text();
        entry.actionKind = fromDbValue<ActionKind>(in.text());
        entry.originalPath = in.text();
        entry.resultPath = in.text();
        entry.undo = JSONValue::parse(in.text());
        entry.reversible = in.flag();
        entry.status = fromDbValue<HistoryStatus>(in.text());
        entry.message = in.optionalText();
        entry.createdAt = in.text();
        entry.resultVolumeId = in.optionalInt();
        entry.resultFileId = in.optionalInt();
        item.entries.push_back(std::move(entry));
    }
    const auto stateCount = in.count();
    for (uint32_t i = 0; i < stateCount && in.ok(); ++i) {
        WatchedPathState state;
        state.path = in.text();
        state.volumeId = in.optionalInt();
        state.fileId = in.optionalInt();
        state.fingerprint = in.optionalText();
        state.updatedAt = in.text();
        item.states.push_back(std::move(state));
    }
    if (!in.ok() || !in.atEnd())
        return std::nullopt;
    return item;
}

} // namespace first

} // namespace mirabo::journalpayload
