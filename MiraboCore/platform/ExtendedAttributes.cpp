/*
 * Reads, writes and removes extended attributes through the system calls, turning failures into
 * errno values instead of exceptions. A missing attribute counts as an ordinary result, not an
 * error, for both reading and removal.
 */
#include "platform/ExtendedAttributes.h"

#include <cerrno>
#include <sys/xattr.h>

namespace mirabo::extendedAttributes {

ReadOutcome readChecked(const std::string& path, const std::string& name)
{
    const auto failed = [] {
        // No attribute, or a file system without attributes: nothing stored.
        if (errno == ENODATA || errno == ENOTSUP)
            return ReadOutcome {};
        return ReadOutcome { std::nullopt, errno };
    };
    // With a null buffer and size 0 the call only reports the value's length, which sizes the
    // buffer for the second call.
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0)
        return failed();
    // An empty attribute gives the same result as a missing one.
    if (size == 0)
        return {};
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t read = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (read < 0)
        return failed();
    if (read == 0)
        return {};
    // The value may have shrunk between the two calls, so the string is cut to the bytes actually
    // read.
    value.resize(static_cast<size_t>(read));
    return ReadOutcome { std::move(value), 0 };
}

std::optional<std::string> read(const std::string& path, const std::string& name)
{
    // Drops the error code, so callers who must tell failure from absence need readChecked().
    return readChecked(path, name).value;
}

int write(const std::string& path, const std::string& name, const std::string& value)
{
    if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0)
        return 0;
    return errno;
}

int remove(const std::string& path, const std::string& name)
{
    if (::removexattr(path.c_str(), name.c_str()) == 0 || errno == ENODATA)
        return 0;
    return errno;
}

} // namespace mirabo::extendedAttributes
