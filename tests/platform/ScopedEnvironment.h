/*
 * The constructor saves what the variable held before it writes, and both it and the destructor go
 * through one setter, where no value means unset.
 */
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace mirabo::test {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value)
        : m_name(std::move(name))
    {
        // The text is copied because setenv may overwrite what getenv points at.
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        set(value);
    }
    ~ScopedEnvironment() { set(m_old); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
        if (value)
            setenv(m_name.c_str(), value->c_str(), 1);
        else
            unsetenv(m_name.c_str());
        // The C library's time zone is reloaded after TZ changes.
        if (m_name == "TZ")
            tzset();
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace mirabo::test
