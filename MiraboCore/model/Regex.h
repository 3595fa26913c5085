#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace mirabo {

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ICU regular expressions, one syntax for validation and evaluation alike:
// a pattern that validation accepts is one that evaluation can run.
class Regex {
public:
    enum class Options { none, caseInsensitive };

    // Throws RegexError when ICU rejects the pattern.
    explicit Regex(std::string_view pattern, Options options = Options::none);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    static bool isValid(std::string_view pattern, Options options = Options::none);

    // True when the pattern matches somewhere in `text`. Safe to call from
    // several threads at once: each call uses its own matcher. A search that
    // backtracks past a time limit proportional to the text's length gives
    // up and counts as no match.
    bool search(std::string_view text) const;

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
};

} // namespace mirabo
