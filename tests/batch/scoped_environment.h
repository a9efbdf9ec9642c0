#pragma once
// Sets one environment variable for a test and puts the old value back.

#include "tests/support/environment.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace zelvo::test {

/// Sets (or, with nullopt, removes) one environment variable until the object goes away.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        apply(value);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() { apply(old_); }

private:
    void apply(const std::optional<std::string>& value) { setEnvironmentVariable(name_, value); }
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace zelvo::test
