#include "platform/PropertyList.h"

#include "model/Text.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>

namespace mirabo::propertyList {
namespace {

struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

struct BufferDeleter {
    void operator()(char* buffer) const { std::free(buffer); }
};

// Read by pointer and length: plist_get_string_val asserts that the text
// holds no NUL, and a crafted attribute must not end the process. A string
// the model cannot hold (a NUL, bytes that are not UTF-8) counts as an
// element of another type.
std::optional<std::string> stringValue(plist_t node)
{
    if (plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char* raw = plist_get_string_ptr(node, &length);
    if (!raw)
        return length == 0 ? std::optional<std::string>(std::string()) : std::nullopt;
    std::string text(raw, static_cast<size_t>(length));
    if (text.find('\0') != std::string::npos || !isValidUtf8(text))
        return std::nullopt;
    return text;
}

} // namespace

std::optional<std::vector<std::optional<std::string>>> decodeArray(const std::string& bytes)
{
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    Node root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY)
        return std::nullopt;
    std::vector<std::optional<std::string>> elements;
    const uint32_t count = plist_array_get_size(root.get());
    elements.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        elements.push_back(stringValue(plist_array_get_item(root.get(), i)));
    return elements;
}

std::string encodeBinaryStringArray(const std::vector<std::string>& strings)
{
    Node root(plist_new_array());
    for (const auto& string : strings) {
        // plist_new_string takes a C string, so an embedded NUL would cut
        // the tag short without notice.
        if (!isValidUtf8(string) || string.find('\0') != std::string::npos)
            throw std::invalid_argument("property list strings must be valid UTF-8 without NUL");
        plist_array_append_item(root.get(), plist_new_string(string.c_str()));
    }
    char* raw = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &raw, &length);
    std::unique_ptr<char, BufferDeleter> owned(raw);
    if (!raw)
        throw std::runtime_error("property list could not be encoded");
    return std::string(raw, length);
}

} // namespace mirabo::propertyList
