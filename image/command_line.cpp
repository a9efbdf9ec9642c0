#include "image/command_line.h"

#include "platform/text.h"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo {
namespace {

constexpr auto kPauseAfterChild = std::chrono::milliseconds(1000);

/// Programs of a command line that go by another name here. The batch file is written for the
/// DOS command interpreter; on this platform our batch runner takes its place. Names are
/// compared without regard to case, as the DOS interpreter's name would be; the counterpart is
/// taken from the tool directory only.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kProgramCounterparts = {{
    {"command.com", "zelvo-batch"},
}};

/// The words of a command line as the Windows start-up code splits them: blanks and tabs
/// separate words, double quotes group (and are dropped), "" gives an empty word. Backslashes
/// are ordinary characters: no quote can occur inside a quoted path here (such paths are
/// refused before), so a path ending in a backslash stays as it is.
std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

} // namespace

int runCommandLine(const std::string& commandLine, const std::string& toolDir, Clock& clock,
                   ChildOptions options) {
    const std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty()) {
        return programNotFoundError();
    }
    std::optional<std::string> program;
    for (const auto& [name, counterpart] : kProgramCounterparts) {
        if (equalsIgnoreCase(words.front(), name)) {
            program = toolDir + std::string(counterpart);
            break;
        }
    }
    if (!program) {
        std::vector<std::string> directories = {toolDir};
        for (std::string& directory : searchPathDirectories()) {
            directories.push_back(std::move(directory));
        }
        program = findProgram(words.front(), directories);
    }
    if (!program) {
        return programNotFoundError();
    }

    ChildProcess child;
    options.standardErrorToOutput = true;
    // The child and the programs it starts form a group that a stop can end as a whole.
    options.ownProcessGroup = true;
    const int error = child.start(*program, words, options);
    if (error != 0) {
        switch (classifyStartError(error)) {
        case StartError::OutOfMemory:
            return kChildNoMemory;
        case StartError::BadFormat:
            return kChildBadFormat;
        case StartError::Other:
            break;
        }
        return error;
    }
    child.wait();
    clock.sleep(kPauseAfterChild);
    return kChildRan;
}

} // namespace zelvo
