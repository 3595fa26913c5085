#pragma once

#include <unicode/locid.h>

namespace mirabo::test {

// ICU's default locale, which names the user's calendar and digits, for one
// scope.
class ScopedDefaultLocale {
public:
    explicit ScopedDefaultLocale(const char* name)
        : m_previous(icu::Locale::getDefault())
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~ScopedDefaultLocale()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(m_previous, status);
    }
    ScopedDefaultLocale(const ScopedDefaultLocale&) = delete;
    ScopedDefaultLocale& operator=(const ScopedDefaultLocale&) = delete;

private:
    icu::Locale m_previous;
};

// The user locales whose calendars or digits differ from the stored form of
// dates: Buddhist, Islamic with Arabic-Indic digits, Persian with Persian
// digits, Japanese eras, and a plain Gregorian one.
inline constexpr const char* userLocales[] = { "th_TH", "ar_SA", "fa_IR", "ja_JP@calendar=japanese", "en_US" };

} // namespace mirabo::test
