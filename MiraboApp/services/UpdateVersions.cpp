/*
 * Decides which of two version texts is newer. `compareVersions` cuts both with `splitVersion`,
 * compares the numeric cores, and turns to the pre-release texts when the cores tie. Malformed or
 * oversized pieces get a defined rank instead of raising an error, and no state is kept between
 * calls.
 */
#include "services/UpdateVersions.h"

#include <charconv>

namespace mirabo {

namespace {

// A whole piece as a signed decimal integer: an optional sign, then
// digits only, within 64 bits.
std::optional<int64_t> readInteger(std::string_view piece)
{
    std::string_view digits = piece;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // from_chars takes a minus sign but no plus sign.
    std::string_view parsed = piece.front() == '+' ? digits : piece;
    int64_t value = 0;
    auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // A value beyond 64 bits, such as 9223372036854775808, is reported as out of range and so
    // counts as no integer.
    if (error != std::errc() || end != parsed.data() + parsed.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator)
{
    // The pieces are views into `text`, which must outlive them. Empty ones are dropped, so "1..2"
    // gives "1" and "2".
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        // After the last piece this is `text.size() + 1`, which ends the loop.
        start = end + 1;
    }
    return pieces;
}

int sign(bool lower)
{
    return lower ? -1 : 1;
}

} // namespace

VersionParts splitVersion(std::string_view text)
{
    VersionParts parts;
    // Leading hyphens are skipped so they don't start a pre-release. The next hyphen is the cut:
    // "1.2.0-rc-1" gives the core 1.2.0 and "rc-1", while "1.2.0-" has no pre-release.
    size_t first = text.find_first_not_of('-');
    if (first == std::string_view::npos)
        return parts;
    size_t hyphen = text.find('-', first);
    std::string_view corePiece
        = text.substr(first, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - first);
    if (hyphen != std::string_view::npos && hyphen + 1 < text.size())
        parts.prerelease = std::string(text.substr(hyphen + 1));
    // A piece that is no integer holds its place as 0: "1.x.3" becomes {1, 0, 3}. Dropping it
    // would move the 3 into second position.
    for (std::string_view piece : nonEmptyPieces(corePiece, '.'))
        parts.core.push_back(readInteger(piece).value_or(0));
    return parts;
}

int compareCore(const std::vector<int64_t>& a, const std::vector<int64_t>& b)
{
    size_t count = std::max(a.size(), b.size());
    for (size_t i = 0; i < count; ++i) {
        // Missing parts count as 0, so 1.2 ties with 1.2.0 here although `==` on VersionParts
        // tells them apart.
        int64_t left = i < a.size() ? a[i] : 0;
        int64_t right = i < b.size() ? b[i] : 0;
        if (left != right)
            return sign(left < right);
    }
    return 0;
}

int comparePrerelease(std::string_view a, std::string_view b)
{
    std::vector<std::string_view> left = nonEmptyPieces(a, '.');
    std::vector<std::string_view> right = nonEmptyPieces(b, '.');
    size_t count = std::max(left.size(), right.size());
    for (size_t i = 0; i < count; ++i) {
        // With all shared pieces tied, the shorter text is lower: "beta" comes before "beta.1".
        if (i >= left.size())
            return -1;
        if (i >= right.size())
            return 1;
        std::optional<int64_t> leftNumber = readInteger(left[i]);
        std::optional<int64_t> rightNumber = readInteger(right[i]);
        // Compared by value, so "beta.10" is above "beta.2", and "01" ties with "1".
        if (leftNumber && rightNumber) {
            if (*leftNumber != *rightNumber)
                return sign(*leftNumber < *rightNumber);
            continue;
        }
        // A number ranks below every word. Compared as text instead, "3" >
        // "2a" while 3 < 22 < "2a", and the highest of three releases would
        // depend on the order they are listed in.
        if (leftNumber || rightNumber)
            return sign(leftNumber.has_value());
        // Byte order of UTF-8 is the order of Unicode scalar values.
        if (left[i] != right[i])
            return sign(left[i] < right[i]);
    }
    return 0;
}

int compareVersions(std::string_view a, std::string_view b)
{
    VersionParts left = splitVersion(a);
    VersionParts right = splitVersion(b);
    if (int core = compareCore(left.core, right.core); core != 0)
        return core;
    if (!left.prerelease && !right.prerelease)
        return 0;
    // On equal cores the finished release is higher than its pre-releases: 1.2.0 beats 1.2.0-rc.1.
    if (!left.prerelease)
        return 1;
    if (!right.prerelease)
        return -1;
    return comparePrerelease(*left.prerelease, *right.prerelease);
}

std::string versionFromTag(std::string_view tag)
{
    if (!tag.empty() && tag.front() == 'v')
        tag.remove_prefix(1);
    return std::string(tag);
}

} // namespace mirabo
