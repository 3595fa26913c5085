#include "model/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace mirabo {
namespace {

icu::UnicodeString toUnicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

} // namespace

Regex::Regex(std::string_view pattern, Options options)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const uint32_t flags = options == Options::caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    m_pattern.reset(icu::RegexPattern::compile(toUnicode(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !m_pattern) {
        m_pattern.reset();
        throw RegexError(std::string("Invalid regular expression: ") + u_errorName(status));
    }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::isValid(std::string_view pattern, Options options)
{
    try {
        Regex regex(pattern, options);
        return true;
    } catch (const RegexError&) {
        return false;
    }
}

bool Regex::search(std::string_view text) const
{
    UErrorCode status = U_ZERO_ERROR;
    const auto subject = toUnicode(text);
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(subject, status));
    if (U_FAILURE(status) || !matcher)
        return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

} // namespace mirabo
