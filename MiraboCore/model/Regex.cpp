#include "model/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

namespace mirabo {
namespace {

icu::UnicodeString toUnicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// In the matcher's steps of some thousands of operations each: a fraction of
// a second for a short subject, plus one step for every 32 characters, some
// hundreds of operations per character, which a sane pattern never needs.
int32_t searchTimeLimit(int32_t length)
{
    constexpr int64_t base = 1'000;
    const int64_t limit = base + static_cast<int64_t>(length) / 32;
    return static_cast<int32_t>(std::min<int64_t>(limit, std::numeric_limits<int32_t>::max()));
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
    // A pattern such as ^(a+)+$ backtracks for hours on a short line, and
    // the queue behind it would wait as long. The limit grows with the text
    // so that a long document can still be searched through once.
    matcher->setTimeLimit(searchTimeLimit(subject.length()), status);
    const bool found = matcher->find(status);
    // U_REGEX_TIME_OUT lands here too: a search that ran out of time found
    // nothing.
    return U_SUCCESS(status) && found;
}

} // namespace mirabo
