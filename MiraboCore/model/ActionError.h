#pragma once

#include <stdexcept>
#include <string>

namespace mirabo {

// An action's failure. Its text is exactly the message the history shows,
// with no prefix, code or localisation.
class ActionError : public std::runtime_error {
public:
    explicit ActionError(const std::string& message)
        : std::runtime_error(message)
    {
    }
    std::string message() const { return what(); }
};

} // namespace mirabo
