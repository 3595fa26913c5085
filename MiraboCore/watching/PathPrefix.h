#pragma once

#include <string_view>

namespace mirabo {

// True when path is ancestor itself or lies below it, comparing bytes:
// "/a/b" is below "/a", "/ab" is not. The root "/" contains every absolute path.
inline bool isSameOrBelow(std::string_view path, std::string_view ancestor)
{
    if (ancestor == "/")
        return path.starts_with('/');
    return path.starts_with(ancestor) && (path.size() == ancestor.size() || path[ancestor.size()] == '/');
}

} // namespace mirabo
