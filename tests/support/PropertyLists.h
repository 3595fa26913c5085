#pragma once

#include <string>

namespace mirabo::test {

// A binary property list of 49 bytes: an array of one UTF-16 string, "a"
// followed by a NUL. libplist's string accessor asserts on such a string,
// so any reader that reaches it through that accessor ends the process.
inline std::string nulInUtf16PropertyList()
{
    const std::string hex = "62706c6973743030a1016200610000080a000000000000010100000000000000020000000000000000000000"
                            "000000000f";
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace mirabo::test
