#pragma once

#include "conditions/DocumentReaders.h"

#include <cstdint>
#include <string>
#include <variant>

namespace mirabo::readers {

// A read that would have held more than its limit in memory.
struct OverLimit { };
// Missing, not a regular file, or a read error.
struct Unreadable { };

using BoundedRead = std::variant<std::string, OverLimit, Unreadable>;

// The whole regular file at `path` (following symbolic links), never holding
// more than `limit` bytes. Named pipes and devices are refused without being
// opened for a blocking read, so a stray FIFO cannot stall the caller.
BoundedRead readFileBounded(const std::string& path, uint64_t limit);

// The reader outcome of a read that did not give bytes.
ReaderResult failureOf(const BoundedRead& read);

// A reader's text, or its no-text outcome when only whitespace and line
// breaks came out. The text itself is returned untrimmed.
ReaderResult textOrNoText(std::string text);

// `c` in UTF-8; a surrogate or a value beyond U+10FFFF as U+FFFD.
void appendUtf8(std::string& out, char32_t c);

} // namespace mirabo::readers
