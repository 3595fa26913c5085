/*
 * Reads a typed size by cutting the trimmed text at the first character that is neither a digit
 * nor a dot. The tail is looked up as a unit, the head is parsed as a number, and the product is
 * clamped to 64 bits.
 */
#include "model/SizeValue.h"

#include "model/Text.h"

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <utility>

namespace mirabo {
namespace {

// The empty unit is in the table, so a bare number counts as bytes.
std::optional<double> multiplierOf(std::string_view unit)
{
    std::string lower(unit);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    constexpr std::array<std::pair<std::string_view, double>, 7> units { {
        { "", 1 },
        { "b", 1 },
        { "byte", 1 },
        { "bytes", 1 },
        { "kb", 1024 },
        { "mb", 1048576 },
        { "gb", 1073741824 },
    } };
    for (const auto& [name, multiplier] : units) {
        if (lower == name)
            return multiplier;
    }
    return std::nullopt;
}

} // namespace

std::optional<uint64_t> sizeValueInBytes(std::string_view value)
{
    const auto text = trimWhitespace(value);
    // For "1.5 MB" the cut is at 3: "1.5" times 1048576 gives 1572864. For "-5" it is at 0, and
    // the tail "-5" is no unit.
    const auto split = text.find_first_not_of("0123456789.");
    const auto numberText = trimWhitespace(std::string_view(text).substr(0, split));
    // The test for npos is needed because substr throws when it starts past the end.
    const auto unitText
        = split == std::string::npos ? std::string() : trimWhitespace(std::string_view(text).substr(split));
    const auto multiplier = multiplierOf(unitText);
    if (!multiplier || numberText.find_first_of("0123456789") == std::string::npos
        || numberText.find('.') != numberText.rfind('.'))
        return std::nullopt;
    // from_chars, unlike strtod, ignores the process locale's decimal mark.
    double number = 0;
    const auto* end = numberText.data() + numberText.size();
    const auto [next, error] = std::from_chars(numberText.data(), end, number, std::chars_format::fixed);
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<uint64_t>::max();
    if (error != std::errc() || next != end)
        return std::nullopt;
    const double bytes = number * *multiplier;
    if (!(bytes > 0))
        return 0;
    // This is 2^64, which a double holds exactly. Casting a double that large to uint64_t is
    // undefined, so the clamp must come before the cast.
    if (bytes >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(bytes);
}

} // namespace mirabo
