#pragma once

// The frame around each item in the journal: a marker, the payload's length
// and a checksum over both, by which a reader tells a whole record from a
// damaged one and finds the next record after damage. Also the frames of the
// first format, which had neither header nor marker. The payload inside is
// JournalPayload.h's; the file's header and its scan are ItemJournal's.

#include "storage/ItemJournal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirabo::journalrecord {

// Not valid UTF-8 anywhere (0xF7), so texts that are seldom hold it.
inline constexpr std::string_view marker = "\xF7J\x1D\xA9";

// FNV-1a over the bytes.
uint32_t checksum(std::string_view bytes);

// The item framed. Throws as journalpayload::encode does.
std::string encode(const RecordedItem& item);
// The record at `at`, and its length with the frame, when one checks out.
std::optional<std::pair<RecordedItem, size_t>> recordAt(std::string_view bytes, size_t at);
// What a crash while appending leaves: the start of one record (at least a
// part of its frame, a length that runs past the end), or a stretch of zeros
// where the file grew but its data never reached the disk.
bool isTornRecord(std::string_view tail);

// The first format: each record its payload's length and checksum, then
// the payload, with no header and no marker.
namespace first {

// The records from the start up to the first that does not check out;
// returns where that one begins.
size_t decodePrefix(std::string_view bytes, std::vector<RecordedItem>& items);
bool isTornRecord(std::string_view tail);

} // namespace first

} // namespace mirabo::journalrecord
