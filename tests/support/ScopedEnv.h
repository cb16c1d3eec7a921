#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

// Sets an environment variable of this process, as setenv() does (Windows has no setenv; there
// an empty value removes the variable).
inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

// Removes an environment variable of this process.
inline void UnsetEnv(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");  // an empty value removes it
#else
    ::unsetenv(name);
#endif
}

// Sets an environment variable (or removes it, for a null value) for the scope, then puts back
// what was there.
class TScopedEnv final {
public:
    TScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? SetEnv(name, value) : UnsetEnv(name);
    }
    ~TScopedEnv() { old_ ? SetEnv(name_, old_->c_str()) : UnsetEnv(name_); }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace testsupport
