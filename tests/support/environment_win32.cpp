#include "tests/support/environment.h"

#include <cstdlib>

namespace zelvo::test {

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    // The C runtime's copy and the system's (which children get) change together; an empty
    // value removes the variable, as Windows has no empty variables.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

} // namespace zelvo::test
