/*
 * Sets or removes one variable through the C library; an empty value stays set, unlike nullopt.
 */
#include "tests/support/environment.h"

#include <cstdlib>

namespace zelvo::test {

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

} // namespace zelvo::test
