#include "platform/ExtendedAttributes.h"

#include <cerrno>
#include <sys/xattr.h>

namespace mirabo::extendedAttributes {

std::optional<std::string> read(const std::string& path, const std::string& name)
{
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t read = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (read < 1)
        return std::nullopt;
    value.resize(static_cast<size_t>(read));
    return value;
}

int write(const std::string& path, const std::string& name, const std::string& value)
{
    if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0)
        return 0;
    return errno;
}

} // namespace mirabo::extendedAttributes
