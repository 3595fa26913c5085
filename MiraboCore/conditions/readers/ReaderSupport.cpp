/*
 * Helpers shared by the document readers: a file read with a bound on memory, the turning of
 * failed reads and blank text into reader outcomes, and UTF-8 output. readFileBounded gives bytes
 * or one of two failure types, and failureOf maps those failures. appendUtf8 stands apart and
 * works on single code points.
 */
#include "conditions/readers/ReaderSupport.h"

#include <unicode/utf8.h>

#include "model/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace mirabo::readers {

BoundedRead readFileBounded(const std::string& path, uint64_t limit)
{
    // O_NONBLOCK keeps open() itself from waiting for a writer on a FIFO;
    // the type test below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Unreadable {};
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return Unreadable {};
    if (static_cast<uint64_t>(info.st_size) > limit)
        return OverLimit {};
    std::string data;
    // The file may grow while it is read; the bound holds either way.
    data.resize(static_cast<size_t>(info.st_size) + 1);
    // The spare byte lets a file of unchanged size end without growing the buffer: 10 bytes land
    // in 11, and the next read returns 0.
    size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (filled > limit)
                return OverLimit {};
            // Growth stops at one byte past the limit, enough to tell a file over it from one
            // exactly at it. A full buffer must grow first, since a read of zero bytes would look
            // like the end of the file.
            data.resize(static_cast<size_t>(std::min<uint64_t>(limit + 1, data.size() + 65536)));
        }
        const ssize_t got = ::read(fd, data.data() + filled, data.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Unreadable {};
        }
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    if (filled > limit)
        return OverLimit {};
    data.resize(filled);
    return data;
}

ReaderResult failureOf(const BoundedRead& read)
{
    // Call it only for a failed read: bytes would come out as cannotRead too.
    if (std::holds_alternative<OverLimit>(read))
        return ReaderResult::failure(ReaderResult::Outcome::overLimit);
    return ReaderResult::failure(ReaderResult::Outcome::cannotRead);
}

ReaderResult textOrNoText(std::string text)
{
    if (trimWhitespaceAndNewlines(text).empty())
        return ReaderResult::failure(ReaderResult::Outcome::noText);
    return ReaderResult::success(std::move(text));
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (!error)
        out.append(buffer, static_cast<size_t>(length));
}

} // namespace mirabo::readers
