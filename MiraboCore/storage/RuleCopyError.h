/*
 * Carries a refused rule copy as an exception: the reason given to the constructor picks the
 * sentence what() returns, so a handler can show the text or branch on reason().
 */
#pragma once

#include <stdexcept>
#include <string>

namespace mirabo {

// The refusals of copying rules into another watched folder.
class RuleCopyError : public std::runtime_error {
public:
    enum class Reason { noSelection, sameFolder, missingFolder, missingRules };

    explicit RuleCopyError(Reason reason)
        : std::runtime_error(description(reason))
        , m_reason(reason)
    {
    }

    Reason reason() const { return m_reason; }

    // Static because the constructor calls it for the base class, before m_reason is set.
    static const char* description(Reason reason)
    {
        switch (reason) {
        case Reason::noSelection:
            return "Select at least one rule to copy.";
        case Reason::sameFolder:
            return "Choose a different watched folder for the copies.";
        case Reason::missingFolder:
            return "A folder has been removed. Choose another watched folder.";
        case Reason::missingRules:
            return "Some selected rules no longer exist. Select the rules again.";
        }
        // Reached only with a value outside the enumeration, as the switch returns for each named
        // reason.
        return "";
    }

    friend bool operator==(const RuleCopyError& a, const RuleCopyError& b) { return a.m_reason == b.m_reason; }

private:
    Reason m_reason;
};

} // namespace mirabo
