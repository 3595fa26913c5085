/*
 * Makes UUID text in two ways: from bytes fresh from the kernel, or from the clock, a counter and
 * a per-thread generator. Either way 16 bytes are filled, the version and variant bits are stamped
 * over them, and uuidText prints them. The time-ordered state belongs to one thread, so order is
 * kept within a thread but not between threads.
 */
#include "model/Identifiers.h"

#include <sys/random.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <random>

namespace mirabo {
namespace {

std::array<uint8_t, 16> kernelRandomBytes()
{
    std::array<uint8_t, 16> bytes {};
    size_t filled = 0;
    while (filled < bytes.size()) {
        // A call may return fewer bytes than asked or be interrupted by a signal; the loop then
        // asks for the rest.
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // Kernels without getrandom: the standard device still works.
            std::random_device device;
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<uint8_t>(device());
            filled = bytes.size();
        }
    }
    return bytes;
}

std::string uuidText(const std::array<uint8_t, 16>& bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text(36, '-');
    size_t at = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The text starts as all hyphens, so stepping over one position before bytes 4, 6, 8 and
        // 10 leaves the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            ++at;
        text[at++] = digits[bytes[i] >> 4];
        text[at++] = digits[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace

std::string makeIdentifier()
{
    // Straight from the kernel's generator: no state shared across threads,
    // and one system call rather than a device opened per identifier.
    auto bytes = kernelRandomBytes();
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
    // binary 10.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return uuidText(bytes);
}

std::string makeTimeOrderedIdentifier()
{
    struct State {
        std::mt19937_64 random;
        uint64_t lastMillis = 0;
        uint32_t count = 0;
        State()
        {
            const auto seed = kernelRandomBytes();
            std::seed_seq sequence(seed.begin(), seed.end());
            random.seed(sequence);
        }
    };
    thread_local State state;

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    auto millis = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    // Within a millisecond, and should the clock step back, the count goes
    // on from the last identifier, so this thread's identifiers only rise.
    if (millis > state.lastMillis) {
        state.lastMillis = millis;
        // Starting between 0 and 511 leaves room for at least 3584 more identifiers before the
        // 12-bit count runs out.
        state.count = static_cast<uint32_t>(state.random() & 0x1FF);
    } else if (++state.count > 0xFFF) {
        // A full count borrows the next millisecond, so the stored time may run ahead of the clock
        // until the clock catches up.
        state.count = 0;
        ++state.lastMillis;
    }
    millis = state.lastMillis;

    std::array<uint8_t, 16> bytes {};
    // Highest byte first, so that comparing the text compares the times.
    for (int i = 0; i < 6; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(millis >> (40 - 8 * i));
    // Version 7 shares this byte with the count's top four bits: a count of 0x1A3 gives the bytes
    // 71 A3.
    bytes[6] = static_cast<uint8_t>(0x70 | (state.count >> 8));
    bytes[7] = static_cast<uint8_t>(state.count);
    const uint64_t tail = state.random();
    for (size_t i = 8; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(tail >> (8 * (15 - i)));
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return uuidText(bytes);
}

} // namespace mirabo
