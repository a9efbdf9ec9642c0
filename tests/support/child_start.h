#pragma once
// The pieces that every start of a test's child process on POSIX takes: the environment in the
// C locale and the arrays of C strings that posix_spawn() and execve() want.

#include <string>
#include <vector>

namespace zelvo::test {

/// This process's environment with LANG and LC_ALL set to C, so that a child's messages and
/// number formats do not depend on who runs the tests.
std::vector<std::string> cLocaleEnvironment();

/// The C strings of `texts` followed by a null pointer; they stay valid while `texts` is
/// neither changed nor destroyed.
std::vector<char*> pointersTo(std::vector<std::string>& texts);

} // namespace zelvo::test
