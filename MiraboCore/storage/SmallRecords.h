#pragma once

// The pieces of the store's small files of records beside it (the record of
// moves in progress, the notices kept for the window): little-endian
// numbers, texts with their length, and each record framed by its payload's
// length and checksum, by which a reader tells a record cut short by a kill
// from a whole one.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirabo::smallrecords {

// FNV-1a: enough to tell a record cut short by a kill from a whole one.
inline uint32_t checksum(std::string_view bytes)
{
    uint32_t hash = 2166136261u;
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

// Little-endian, whatever the machine.
template <typename Unsigned> void put(std::string& out, Unsigned value)
{
    for (size_t byte = 0; byte < sizeof value; ++byte)
        out.push_back(static_cast<char>((value >> (8 * byte)) & 0xff));
}

inline void putText(std::string& out, std::string_view text)
{
    put(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// The payload's length and checksum (32 bits each), then the payload.
inline std::string framed(const std::string& payload)
{
    std::string record;
    put(record, static_cast<uint32_t>(payload.size()));
    put(record, checksum(payload));
    return record + payload;
}

// Reading past the end marks the bytes as damaged rather than reading
// outside them.
class Reader {
public:
    explicit Reader(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    // Everything read, and nothing past the end.
    bool ok() const { return m_ok && m_at == m_bytes.size(); }

    template <typename Unsigned> Unsigned number()
    {
        Unsigned value = 0;
        if (!has(sizeof value))
            return 0;
        for (size_t byte = 0; byte < sizeof value; ++byte)
            value |= static_cast<Unsigned>(static_cast<unsigned char>(m_bytes[m_at++])) << (8 * byte);
        return value;
    }
    std::string text()
    {
        const auto length = number<uint32_t>();
        if (!has(length))
            return {};
        std::string value(m_bytes.substr(m_at, length));
        m_at += length;
        return value;
    }

private:
    bool has(size_t count)
    {
        if (m_bytes.size() - m_at < count)
            m_ok = false;
        return m_ok;
    }

    std::string_view m_bytes;
    size_t m_at = 0;
    bool m_ok = true;
};

// The whole file, by its descriptor; empty when it cannot be read.
inline std::string readAll(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? std::string() : bytes;
        bytes.append(buffer, static_cast<size_t>(got));
        at += got;
    }
}

} // namespace mirabo::smallrecords
