#pragma once
// What CreateProcessA takes for an argument vector and an environment: Windows passes a child
// one command line, which the child's start-up code splits into its arguments again.

#include <string>
#include <vector>

namespace zelvo::win32 {

/// The command line that a program's start-up code (the C runtime's rules, the same as
/// CommandLineToArgvW's) splits into `arguments` again, each exactly as given: an argument with
/// a blank, a tab, a line end or a double quote, or an empty one, goes in double quotes, with
/// the backslashes before a quote doubled and the quote itself escaped. The first argument is
/// the program's name, which the runtime takes up to the next blank, or between two quotes
/// without escapes; a double quote in it is left out (no file name has one).
std::string commandLineOf(const std::vector<std::string>& arguments);

/// An environment block for CreateProcessA: the "NAME=VALUE" entries sorted by name without
/// regard to case (as Windows keeps them), each ended by a NUL, and one more NUL at the end.
std::string environmentBlockOf(const std::vector<std::string>& entries);

} // namespace zelvo::win32
