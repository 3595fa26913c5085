#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace mirabo {

// A failure of the file system itself (a name taken, a folder that cannot be
// written, a vanished item). Its text names the paths involved and the
// kernel's reason, and is what the history shows.
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(int code, const std::string& message)
        : std::runtime_error(message)
        , m_code(code)
    {
    }
    // The errno value behind the failure.
    int code() const { return m_code; }

private:
    int m_code;
};

// "Couldn't <doing> “path”: <reason>" for errno `code`.
FileSystemError fileSystemError(int code, std::string_view doing, std::string_view path);
// "Couldn't <doing> “from” to “to”: <reason>".
FileSystemError fileSystemError(int code, std::string_view doing, std::string_view from, std::string_view to);

} // namespace mirabo
