#include "model/Identifiers.h"

#include <array>
#include <cstdint>
#include <random>

namespace mirabo {

std::string makeIdentifier()
{
    // random_device reads the kernel's generator; a fresh one per call keeps
    // this free of shared state across threads.
    std::random_device device;
    std::array<uint8_t, 16> bytes {};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const auto word = device();
        for (size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);

    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace mirabo
