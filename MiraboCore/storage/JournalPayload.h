#pragma once

// The bytes of one journalled item, without its frame: the fields of its
// history rows and watcher's records in the order of the model's field list,
// and the reader of the first format's items. What frames them is in
// JournalRecords.h, the file that holds them in ItemJournal.h.

#include "storage/ItemJournal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirabo::journalpayload {

// Numbers are little-endian, whatever the machine.
inline void putU32(char* at, uint32_t value)
{
    for (size_t byte = 0; byte < 4; ++byte)
        at[byte] = static_cast<char>((value >> (8 * byte)) & 0xff);
}

inline uint32_t getU32(std::string_view bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t byte = 0; byte < 4; ++byte)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + byte])) << (8 * byte);
    return value;
}

// Appends the item's fields to `out`. Throws JSONEncodingError for an undo
// record the store could not keep as JSON.
void encode(const RecordedItem& item, std::string& out);
// Nothing when the bytes are not wholly one item this version wrote.
std::optional<RecordedItem> decode(std::string_view payload);

namespace first {

// An item as the first format wrote it.
std::optional<RecordedItem> decode(std::string_view payload);

} // namespace first

} // namespace mirabo::journalpayload
