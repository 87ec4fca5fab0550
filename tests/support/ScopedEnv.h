#pragma once

#include <cstdlib>
#include <optional>
#include <string>

// Sets an environment variable (nullptr: unsets it) for one scope, and puts
// back what was there before. Not for use while other threads read the
// environment.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value != nullptr)
            Set(name, value);
        else
            Unset(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv()
    {
        if (m_old)
            Set(m_name, m_old->c_str());
        else
            Unset(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void Set(const char* name, const char* value)
    {
#ifdef _WIN32
        ::_putenv_s(name, value);
#else
        ::setenv(name, value, 1);
#endif
    }
    static void Unset(const char* name)
    {
#ifdef _WIN32
        ::_putenv_s(name, ""); // an empty value removes the variable there
#else
        ::unsetenv(name);
#endif
    }

    const char* m_name;
    std::optional<std::string> m_old;
};
