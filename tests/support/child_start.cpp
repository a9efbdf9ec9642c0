/*
 * Builds the environment and the argument pointers for a child process, leaving this process's own
 * environment unchanged.
 */
#include "tests/support/child_start.h"

extern char** environ;

namespace zelvo::test {

std::vector<std::string> cLocaleEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // rfind() from position 0 matches only a prefix, so LANGUAGE= entries pass through
        // unchanged.
        if (entry.rfind("LANG=", 0) != 0 && entry.rfind("LC_ALL=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), {"LANG=C", "LC_ALL=C"});
    return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) {
        p.push_back(t.data());
    }
    p.push_back(nullptr);
    return p;
}

} // namespace zelvo::test
