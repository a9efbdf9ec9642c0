#pragma once
// Runs the lines of a batch file the way the DOS interpreter runs the batch file of image
// preparation, without ever handing a line to a shell. The five kinds of lines:
//
//   cd DIR            the rest of the line is the directory
//   SET NAME=VALUE    the rest of the line up to the first '=' is the name, all after it the
//                     value (trailing blanks too); an empty value removes the variable
//   copy/b A+B C      C becomes the bytes of A followed by those of B (any number of '+'
//                     operands; C may be one of them; with no C the result goes to A)
//   del F ...         deletes the files; a file that does not exist is no failure
//   PROGRAM ARG ...   any other line: the program is looked up in the folder that QZTOOL
//                     names, then in the search path PATH (a name holding a '/' is taken as
//                     it is), and run with each word of the line as one argument
//
// QZTOOL, which the batch file of image preparation sets to the folder of our own converter, is
// taken as one whole path: a folder whose name holds a ';' is split into pieces by the search
// path, and the pieces (or a folder earlier in PATH) may hold a stranger's "hxcv".
//
// Words are separated by blanks and tabs and %-expanded one by one (BatchVariables::expand), so
// "%1" is always one argument, whatever the first batch argument holds: blanks, quotes, '$',
// ';', '|' and the like are plain characters. Empty lines and REM lines are skipped; a leading
// '@' is ignored. Commands are recognised without regard to case.
//
// A line that cannot be carried out (an unknown command, a missing directory, a copy operand
// that cannot be read, a program that is not found or cannot start) is reported on the message
// stream with its line number, and the run goes on with the next line, as the DOS interpreter
// does. A copy that fails leaves no target behind, so that an incomplete combined file is never
// taken for a complete one. The exit status of a program plays no part.

#include "tools/batch/batch_variables.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::batch {

class BatchRunner {
public:
    /// `arguments`: %0 (the batch file's name) and the batch arguments %1, %2 and so on.
    /// Messages go to `messages`.
    BatchRunner(BatchVariables variables, std::vector<std::string> arguments,
                std::ostream& messages);

    /// Runs every line of `text` (lines end with CR LF or LF). Returns true when every line was
    /// carried out.
    bool run(std::string_view text);

    const BatchVariables& variables() const { return variables_; }

private:
    bool runLine(std::string_view line);
    bool changeDirectory(std::string_view rest);
    bool setVariable(std::string_view rest);
    bool copyFiles(const std::vector<std::string>& switches, const std::vector<std::string>& words);
    bool deleteFiles(const std::vector<std::string>& words);
    bool runProgram(const std::vector<std::string>& words);
    bool fail(const std::string& text);

    BatchVariables variables_;
    std::vector<std::string> arguments_;
    std::ostream& messages_;
    int lineNumber_ = 0;
};

} // namespace zelvo::batch
