/*
 * Turns journal items into framed byte records and back, for the current format and the first one.
 * Encoding reserves the frame, lets the payload follow it, then fills the frame in; reading checks
 * bounds and checksum before the payload is decoded. Bytes that fail are then judged by the
 * torn-record tests, which look only at the start and the length.
 */
#include "storage/JournalRecords.h"

#include "storage/JournalPayload.h"

#include <algorithm>
#include <cstring>

namespace mirabo::journalrecord {

using journalpayload::getU32;
using journalpayload::putU32;

namespace {

// The marker, the length and the checksum.
constexpr size_t frameSize = 12;

// FNV-1a: any single changed byte changes it, and a record that is cut
// short or overwritten by other bytes matches it by chance once in 2^32.
class Checksum {
public:
    void add(std::string_view bytes)
    {
        // Unsigned, so bytes from 0x80 up are not sign-extended into the hash.
        for (const unsigned char byte : bytes) {
            m_hash ^= byte;
            m_hash *= 16777619u;
        }
    }
    uint32_t value() const { return m_hash; }

private:
    uint32_t m_hash = 2166136261u;
};

} // namespace

uint32_t checksum(std::string_view bytes)
{
    Checksum sum;
    sum.add(bytes);
    return sum.value();
}

std::string encode(const RecordedItem& item)
{
    std::string record(frameSize, '\0');
    journalpayload::encode(item, record);
    std::memcpy(record.data(), marker.data(), marker.size());
    putU32(record.data() + 4, static_cast<uint32_t>(record.size() - frameSize));
    Checksum sum;
    // The length must already be in place, as the sum covers it; a 20-byte payload gives length 20
    // and a 32-byte record.
    sum.add(std::string_view(record).substr(4, 4));
    sum.add(std::string_view(record).substr(frameSize));
    putU32(record.data() + 8, sum.value());
    return record;
}

std::optional<std::pair<RecordedItem, size_t>> recordAt(std::string_view bytes, size_t at)
{
    // `at` must not exceed the size, or the unsigned subtraction wraps.
    if (bytes.size() - at < frameSize || bytes.substr(at, marker.size()) != marker)
        return std::nullopt;
    const auto length = getU32(bytes, at + 4);
    if (bytes.size() - at - frameSize < length)
        return std::nullopt;
    Checksum sum;
    sum.add(bytes.substr(at + 4, 4));
    sum.add(bytes.substr(at + frameSize, length));
    if (sum.value() != getU32(bytes, at + 8))
        return std::nullopt;
    auto item = journalpayload::decode(bytes.substr(at + frameSize, length));
    if (!item)
        return std::nullopt;
    return std::pair { std::move(*item), frameSize + size_t { length } };
}

bool isTornRecord(std::string_view tail)
{
    if (tail.find_first_not_of('\0') == std::string_view::npos)
        return true;
    if (!marker.starts_with(tail.substr(0, std::min(tail.size(), marker.size()))))
        return false;
    // With 30 bytes left, length 19 is torn; 18 fits, so its failure is damage.
    return tail.size() < frameSize || getU32(tail, 4) > tail.size() - frameSize;
}

namespace first {

// Appends to items without clearing them; payloads of 10 and 20 bytes return 46.
size_t decodePrefix(std::string_view bytes, std::vector<RecordedItem>& items)
{
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        const auto length = getU32(bytes, at);
        if (bytes.size() - at - 8 < length || checksum(bytes.substr(at + 8, length)) != getU32(bytes, at + 4))
            break;
        auto item = journalpayload::first::decode(bytes.substr(at + 8, length));
        if (!item)
            break;
        items.push_back(std::move(*item));
        at += 8 + length;
    }
    return at;
}

// Without a marker, only size and length can tell; an empty tail counts as torn.
bool isTornRecord(std::string_view tail)
{
    return tail.size() < 8 || getU32(tail, 0) > tail.size() - 8;
}

} // namespace first

} // namespace mirabo::journalrecord
